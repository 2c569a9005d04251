#pragma once
// The about window: a borderless picture with soft edges over the desktop, the program's and
// the database's versions and a link to the support information. Made once at start-up and
// kept for the whole run; the main window shows it on request.

#include <QPixmap>
#include <QString>
#include <QWidget>

class QLabel;

class TubWindowState;
class TfmAbout : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 358;
  static constexpr int kHeight = 278;

  // picture: the splash picture (a PNG with transparency); one that cannot be loaded leaves
  // a white window with the product's name.
  explicit TfmAbout(QWidget* parent = nullptr, const QString& picture = QStringLiteral(":/SPLASH"));
  ~TfmAbout() override;

  void ShowAbout();

  // The version lines of lbAbout: the program's version, the database's version (-1 when it
  // cannot be read, marked when it is not the one this program works with) and the link to
  // the support information.
  static QString AboutText();

  bool hasPicture() const { return !picture_.isNull(); }
  bool shownAsAbout() const { return shownAsAbout_; }

  TubWindowState* ubWindowState1;  // minimising the window minimises the program
  QLabel* lbAbout;
  QLabel* lbCR;
  QLabel* lbOnBadSplash;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void linkActivated(const QString& link);
  void placeOnScreen();

  QPixmap picture_;
  QPixmap bitmap_;
  bool shownAsAbout_ = false;
};

// The about window of the run; nullptr before the start-up made it.
extern TfmAbout* fmAbout;
