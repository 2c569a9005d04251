#pragma once
// The list of known databases ("databases.txt" in the program folder) and the editor of one
// entry: a display name and a Firebird connection string.
//
// The file is shared with the earlier Windows program: Windows-1251, CR LF, and nothing but
// pairs of lines, the display name and then the connection string.

#include <QDialog>
#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <stdexcept>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;
class TfrFormOK;

struct DatabaseEntry {
  QString name;
  QString path;  // the connection string
  bool operator==(const DatabaseEntry&) const = default;
};
using DatabaseList = QList<DatabaseEntry>;

// "databases.txt" and its copy "Копия databases.txt" in the program folder.
QString DatabasesFileName();
QString DatabasesCopyFileName();

// The entries of a list text. Lines of blanks only are skipped before a name and before a
// connection string; a name with no connection string after it is dropped. Lines are kept as
// written, blanks included.
DatabaseList ParseDatabaseList(const QString& text);
// Reads the list file; a file that cannot be read raises std::runtime_error naming it, one larger
// than kMaxDatabaseListSize DatabaseListTooLarge.
constexpr qint64 kMaxDatabaseListSize = 256 * 1024;
class DatabaseListTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
DatabaseList ReadDatabaseList(const QString& fileName = DatabasesFileName());

// Writes the list file, two lines per entry in list order. The file there before is kept as
// "Копия databases.txt" beside it (an older copy of that name goes first). The new text goes to
// a temporary file that replaces the list only once it is complete, so a failure leaves the
// earlier list as it was. An entry that could not be read back as itself (a blank name or
// connection string, a line break, a character outside Windows-1251) is refused with
// std::runtime_error before anything is touched.
void WriteDatabaseList(const DatabaseList& list, const QString& fileName = DatabasesFileName());

// The message of a failed connection to a database of the list: "Ошибка подключения к базе
// данных", what failed in Russian, and the client's own words below. Over the network the server
// may not be running; a local database is opened by the engine inside the program, so there it is
// the file that is named and explained.
QString ConnectErrorText(const QString& connectionString, const std::exception& e);

// The editor of one entry. Local: a file on this machine, opened by the embedded engine.
// TCP/IP: a Firebird server and the file's path on it.
class TubWindowState;

class TfmDBPath : public QDialog {
  Q_OBJECT
 public:
  explicit TfmDBPath(QWidget* parent = nullptr);

  TubWindowState* ubWindowState1;  // minimising the window minimises the program

  // ShowExisting: the name and connection string are split into the controls; otherwise only
  // the file field takes the string.
  void Setup(bool showExisting, const QString& name, const QString& connectionString);
  // What the controls give: the file alone, or server ":" file for TCP/IP.
  QString ConnectionString() const;

  static QString HelpText();

  // The file dialog: (parent, folder to start in, current file) -> the chosen file, empty when
  // cancelled. Tests put their own here; an empty function gives the file dialog back.
  using FileChooser = std::function<QString(QWidget* parent, const QString& folder, const QString& current)>;
  static void setFileChooser(FileChooser chooser);

  QLineEdit* edName;
  QComboBox* cbProt;
  QLineEdit* edServer;
  QLineEdit* edFile;
  QToolButton* btFile;
  QPlainTextEdit* mPath;
  TfrFormOK* frFormOK1;

 private:
  void cbProtChange();
  void updatePreview();
  void btFileClick();
  void actOKExecute();
};

// Runs the editor. True when it closed with OK; name and connectionString then hold the result.
bool EditDBPath(bool showExisting, QString& name, QString& connectionString);
