/*
 * Builds, places and paints a frameless window that shows the program and database versions over a
 * splash picture. The constructor lays out the labels, fixes the window's place and loads the
 * picture; ShowAbout then refreshes the version text, composes the background into bitmap_ and
 * shows the window. Painting uses that bitmap when there is one, else the bare picture, else plain
 * white. The window is hidden rather than destroyed by a key, by a loss of focus after ShowAbout,
 * or by the support link, so the same object can be shown again.
 */
#include "core/helpers/ubWindowState.h"
#include "core/kv_about.h"

#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QUrl>

#include "core/helpers/ub_shell.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_support_info.h"
#include "core/kv_ui.h"
#include "dbupgrade/kv_schema.h"

TfmAbout* fmAbout = nullptr;

namespace {

// The label takes ownership of the effect, so nothing here has to delete it.
void addShadow(QLabel* label) {
  auto* shadow = new QGraphicsDropShadowEffect(label);
  shadow->setOffset(1, 1);
  shadow->setBlurRadius(2);
  shadow->setColor(QColor(0, 0, 0, 90));
  label->setGraphicsEffect(shadow);
}

QLabel* makeLabel(QWidget* owner, const char* name, const QRect& geometry) {
  auto* l = new QLabel(owner);
  l->setObjectName(QString::fromLatin1(name));
  l->setTextFormat(Qt::RichText);
  l->setGeometry(geometry);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  l->setWordWrap(true);
  // Links are ours to follow: support information, or the shell for anything else.
  l->setOpenExternalLinks(false);
  l->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  return l;
}

}  // namespace

// The fixed size must be set before placeOnScreen, which centres by width() and height().
TfmAbout::TfmAbout(QWidget* parent, const QString& picture)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  fmAbout = this;
  setObjectName(QStringLiteral("fmAbout"));
  ubWindowState1 = new TubWindowState(this);
  ubWindowState1->setObjectName(QStringLiteral("ubWindowState1"));
  setWindowTitle(QStringLiteral("О программе..."));
  setFixedSize(kWidth, kHeight);
  QFont f = font();
  f.setPointSize(9);
  setFont(f);

  lbOnBadSplash = makeLabel(this, "lbOnBadSplash", QRect(32, 28, 300, 90));
  lbOnBadSplash->setText(QStringLiteral(
      "<i><span style=\"font-size:16pt\">Norvalis</span><sub>®</sub><br>"
      "<b><span style=\"font-size:18pt\">Дилерикс 2004</span></b></i>"));
  addShadow(lbOnBadSplash);
  lbOnBadSplash->setVisible(false);

  lbAbout = makeLabel(this, "lbAbout", QRect(30, 128, 312, 88));
  lbAbout->setWordWrap(false);  // the version lines are short; the link must not break
  addShadow(lbAbout);
  lbCR = makeLabel(this, "lbCR", QRect(30, 226, 300, 40));
  // One arg call fills all three places in a single pass, so a percent sequence inside the address
  // is not taken for another place.
  lbCR->setText(QStringLiteral("<span style=\"font-size:8pt\">%1<br><a href=\"%2\">%3</a></span>")
                    .arg(QStringLiteral(DILERIX_MAKER_NOTICE).toHtmlEscaped(),
                         QStringLiteral(DILERIX_MAKER_SITE).toHtmlEscaped(),
                         QUrl(QStringLiteral(DILERIX_MAKER_SITE)).host().toHtmlEscaped()));
  for (QLabel* l : {lbOnBadSplash, lbAbout, lbCR})
    connect(l, &QLabel::linkActivated, this, [this](const QString& link) { Guarded([&] { linkActivated(link); }); });

  placeOnScreen();
  // A failed load leaves picture_ null, and that alone tells ShowAbout and paintEvent to do
  // without it; the product's name then stands in.
  if (!picture_.load(picture) || picture_.isNull()) {
    picture_ = QPixmap();
    lbOnBadSplash->setVisible(true);
  }
}

TfmAbout::~TfmAbout() {
  // Clears the global only while it still points here, so destroying an older window does not lose
  // a newer one.
  if (fmAbout == this) fmAbout = nullptr;
}

void TfmAbout::placeOnScreen() {
  QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!s) return;
  const QRect work = s->availableGeometry();
  // Centred across, a little above the middle.
  const int left = work.left() + (work.width() - width()) / 2;
  // With a work area 1040 high starting at 0, half the free height is (1040 - 278) / 2 = 381, and
  // 381 * 0.85 rounds to a top of 324.
  const int top = work.top() + qRound(((work.height() - height()) / 2) * 0.85);
  move(left, top);
}

QString TfmAbout::AboutText() {
  QString version;
  // Each query has its own try, so a failure of one still leaves the other's line, and the window
  // opens even without a database.
  try {
    version = GetVersionText();
  } catch (...) {
  }
  if (version.isEmpty()) version = QStringLiteral("0.0.0.0");
  int dbVersion = -1;
  try {
    dbVersion = GetSQLInt(QStringLiteral("SELECT DB_VERSION FROM OPTIONS"));
  } catch (...) {
    dbVersion = -1;
  }
  QString db = QStringLiteral("2004.") + QString::number(dbVersion);
  // If the program expects 58 and the database holds 57, the line reads "2004.57" followed by the
  // red mark. db goes into the table unescaped because it carries this markup and otherwise only a
  // number.
  if (dbVersion != dbupgrade::SchemaVersion) db += QStringLiteral(" <font color=\"#ff0000\">- ошибка</font>");
  const QString history = QUrl::fromLocalFile(GetAppDir() + QStringLiteral("/history.html")).toString();
  return QStringLiteral(
             "<table cellspacing=\"0\" cellpadding=\"1\">"
             "<tr><td width=\"100\">Версия</td><td><a href=\"%1\">%2</a></td></tr>"
             "<tr><td width=\"100\">Версия БД</td><td>%3</td></tr>"
             "<tr><td colspan=\"2\">&nbsp;</td></tr>"
             // The link takes the whole width: behind the caption column it would run off the window.
             "<tr><td colspan=\"2\"><a href=\"support_info\">Информация для техподдержки...</a></td></tr>"
             "</table>")
      .arg(history.toHtmlEscaped(), version.toHtmlEscaped(), db);
}

void TfmAbout::ShowAbout() {
  // From here on, losing activation hides the window; before the first ShowAbout it stays up.
  shownAsAbout_ = true;
  lbAbout->setText(AboutText());
  if (!picture_.isNull()) {
    // The picture's soft edges blend into what lies behind the window: copy that part of the
    // screen and draw the picture over it. Where the screen cannot be read, white stands in.
    bitmap_ = QPixmap(picture_.size());
    bitmap_.fill(Qt::white);
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    // Must run before show(), or the window would be copied into its own background.
    const QPixmap desktop =
        s ? s->grabWindow(0, x(), y(), picture_.width(), picture_.height()) : QPixmap();
    QPainter p(&bitmap_);
    if (!desktop.isNull()) p.drawPixmap(QRect(QPoint(0, 0), picture_.size()), desktop);
    p.drawPixmap(0, 0, picture_);
  }
  show();
  raise();
  activateWindow();
}

void TfmAbout::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!bitmap_.isNull())
    p.drawPixmap(0, 0, bitmap_);
  else if (!picture_.isNull()) {
    // Reached when the window is shown without ShowAbout: no desktop copy exists, so the
    // transparent edges fall on white.
    p.fillRect(rect(), Qt::white);
    p.drawPixmap(0, 0, picture_);
  } else {
    p.fillRect(rect(), Qt::white);
  }
}

void TfmAbout::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Space:
      hide();
      return;
    default:
      QWidget::keyPressEvent(e);
  }
}

void TfmAbout::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // Goes on only when activation is lost; gaining it leaves the window alone.
  if (e->type() != QEvent::ActivationChange || isActiveWindow()) return;
  lbCR->setVisible(true);
  lbAbout->setVisible(true);
  if (shownAsAbout_) hide();
}

void TfmAbout::linkActivated(const QString& link) {
  if (link == QLatin1String("support_info")) {
    hide();
    // Parented to this window's parent, since this window has just been hidden.
    TfmSupportInfo fm(parentWidget());
    fm.ShowSupportInfo();
    return;
  }
  // Every other link ends here, both the history file and the maker's site; a refusal is shown to
  // the user.
  const Shell::Result r = Shell::instance().open(link);
  if (r != Shell::Result::Opened) ShowError(Shell::message(r, link));
}
