#pragma once
// A name taken in a folder for a file that is yet to be written by someone else (the database
// engine writing a backup), so that two runs started in the same second never write one file.

#include <QString>
#include <QStringList>

namespace file {

// The n-th name offered for a file (n from 1): "stem suffix", then "stem_2 suffix", "stem_3 suffix" ...
QString numberedName(const QString& stem, int n, const QString& suffix);

class NameClaim {
 public:
  // Takes the first of the names offered (numberedName) that is free in the folder (which must
  // exist) by creating it empty, and holds it locked while the claim lives.
  // Throws file::Error when none can be created.
  NameClaim(const QString& folder, const QString& stem, const QString& suffix);
  // Unless kept, the name is given back: the file goes while it is still the empty one made here.
  ~NameClaim();
  NameClaim(const NameClaim&) = delete;
  NameClaim& operator=(const NameClaim&) = delete;

  const QString& path() const { return path_; }
  // The file has been written under the name: it stays.
  void keep();

 private:
  QString path_;
  int fd_ = -1;
};

// Removes the empty files of the folder that match one of the patterns ("backup_*.gbk") and that
// no claim holds: names taken by runs that ended before they wrote anything. Returns their paths.
QStringList removeAbandonedClaims(const QString& folder, const QStringList& patterns);

}  // namespace file
