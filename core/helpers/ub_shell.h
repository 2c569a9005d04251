#pragma once
// The one way the program hands something to the desktop: web and mail addresses, documents
// and folders. Texts that reach it come from users and databases (a car's link, a template
// path), so it opens only http, https and mailto addresses and existing files that are not
// programs, or folders, and never builds a command line. Paths are passed whole.

#include <QString>

class QUrl;

class Shell {
 public:
  // NoProgram: a file or folder the desktop has no program for (nothing would open).
  enum class Result { Opened, NotFound, Refused, Failed, NoProgram };

  virtual ~Shell() = default;

  // A relative path is taken from the current folder; "file:" addresses are paths too.
  Result open(const QString& target);

  // The text for the user when open() did not succeed; empty for Opened.
  static QString message(Result result, const QString& target);

  // "http:", "mailto:", "file:" ... as opposed to a path ("C:\..." has a one-letter drive).
  static bool isAddress(const QString& text);

  static Shell& instance();
  // Tests put a recording shell here; nullptr gives the desktop back. Not owned.
  static void setInstance(Shell* shell);

 protected:
  // The address has passed every check; the desktop opens it with its default application.
  virtual bool openUrl(const QUrl& url);
  // Whether the desktop has a program that opens this existing file or folder
  // (DesktopHasProgramFor). The desktop's opener starts in the background and fails unseen
  // when it finds none, so the question is asked before.
  virtual bool hasProgramFor(const QString& path);
};

// The desktop's answer, as its opener (xdg-open, gio) finds a program: the associations of the
// user's and the system's mimeapps.list and the kinds of file the installed programs' desktop
// entries declare, for the file's MIME type or a type it is a kind of. A file whose type is not
// known counts as openable: only the opener can tell.
bool DesktopHasProgramFor(const QString& path);
