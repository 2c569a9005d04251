#pragma once
// The card of the current record: one row per field, caption on the left and the value on the
// right, up to a few text lines per value. The user hides and shows rows (customisation list)
// and moves them (drag and drop, or the up/down actions); the rows shown and their order are
// the card's layout. While the owner reloads the record the values turn grey.

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

#include "platform/grid/cell_format.h"
#include "platform/grid/row_source.h"

class QAction;
class QDialog;
class QListWidget;
class QTableView;

namespace grid {

namespace detail {
class CardModel;
}

class CardView : public QWidget {
  Q_OBJECT
 public:
  using CaptionFunction = std::function<QString(const QString& field)>;
  using LinkFunction = std::function<void(const QString& address)>;

  explicit CardView(QWidget* parent = nullptr);
  ~CardView() override;

  // ---- data: the card shows one row of its source (the first unless told otherwise)
  void setQuery(const db::Query* query);  // not owned; call reload() after it was reopened
  void setSource(std::shared_ptr<const RowSource> source);
  void reload();
  void setRecord(int sourceRow);
  int record() const { return record_; }

  // ---- rows
  // Every row the card may show, in its design order; fields of the source that are not
  // named here start hidden. Without this call every field of the source is a visible row.
  void setRows(const QStringList& fields);
  QStringList rows() const;          // every row it can show, in card order
  void setVisibleRows(const QStringList& fields);  // these, in this order; the others hidden
  QStringList visibleRows() const;
  void setRowVisible(const QString& field, bool visible);
  bool isRowVisible(const QString& field) const;
  void moveRow(const QString& field, int position);  // to this place among the visible rows
  bool moveCurrentRow(int delta);                    // -1 up, +1 down
  QString currentRow() const;
  void setCurrentRow(const QString& field);
  QString valueText(const QString& field) const;     // as the card shows it

  // ---- look
  void setCaptionFunction(CaptionFunction fn);
  QString caption(const QString& field) const;
  void setRowDisplay(const QString& field, Display display);
  void setCodeTexts(const QString& field, const QMap<int, QString>& texts);
  void setLinkFunction(LinkFunction fn) { link_ = std::move(fn); }
  void setCaptionWidth(int width);
  int captionWidth() const { return captionWidth_; }
  void setMaxLines(int lines);
  int maxLines() const { return maxLines_; }
  void setGreyed(bool greyed);
  bool isGreyed() const { return greyed_; }

  // ---- layout: the rows shown and their order
  QByteArray saveLayout() const;
  // Rows the card does not know are kept in their place, for a source that brings them later.
  // False, with nothing changed, for bytes that are no card layout.
  bool restoreLayout(const QByteArray& layout);

  void showCustomization();
  QAction* moveUpAction() const { return moveUp_; }
  QAction* moveDownAction() const { return moveDown_; }
  QTableView* view() const { return table_; }

 signals:
  void rowsChanged();  // a row was hidden, shown or moved

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class detail::CardModel;

  bool isKnown(const QString& field) const;
  void meet(const QString& field, bool visible);
  void rebuild();
  void refreshValues();
  void updateRowHeights();
  int fieldOf(const QString& field) const;
  QVariant valueOf(const QString& field) const;
  ColumnFormat formatOf(const QString& field) const { return formats_.value(field); }
  void refreshCustomization();
  void showMenu(const QPoint& pos);

  std::shared_ptr<const RowSource> source_;
  QHash<QString, int> fields_;  // field name -> source column
  int record_ = 0;
  QStringList declared_;
  bool declaredMode_ = false;
  QStringList order_;
  QSet<QString> hidden_;
  QHash<QString, ColumnFormat> formats_;
  CaptionFunction captionFn_;
  LinkFunction link_;
  int captionWidth_ = 100;
  int maxLines_ = 5;
  bool greyed_ = false;

  detail::CardModel* model_;
  QTableView* table_;
  QAction* moveUp_;
  QAction* moveDown_;
  QPointer<QDialog> customization_;
  QListWidget* customizationList_ = nullptr;
};

}  // namespace grid
