#pragma once
// The car list of the main window without the window: the columns of MAINDATA, their Russian
// captions, the folders and the statement that loads one folder with only the columns shown.

#include <QString>
#include <QStringList>

// The folders of the main window; a folder's number is the PLACE_ID of its cars.
enum CarFolder { FolderStorage = 0, FolderJournal = 1, FolderOrders = 2, FolderReserve = 3, FolderCatalogue = 4 };
constexpr int CarFolderCount = 5;

// "Склад", "Журнал", "Заказы", "Резерв", "Каталог"; empty outside 0..4.
QString FolderCaption(int folder);
// The settings section that remembers the open page of the left panel per folder:
// "storage", "journal", "orders", "reserve", "cat".
QString FolderSection(int folder);

// Every column of the view MAINDATA, in the view's order.
const QStringList& MainDataColumns();

// The caption of a column, from the fixed table of the car list; empty when the table has none
// (the caller then shows the field name). The first entry of a name wins.
QString GetColumnCaption(const QString& fieldName);
// The caption, or the field name itself when there is none.
QString ColumnCaptionOrName(const QString& fieldName);

// The column list of the cars query for the columns the grid shows (visible and grouped),
// each followed by ",": the currency names of the prices shown and the four key columns are
// added, the last comma goes, and an empty list reads everything ("*").
QString CarsColumnList(const QStringList& shownColumns);

// The folder's condition, "(PLACE_ID=" folder ")".
QString FolderCondition(int folder);
// "SELECT " columns "\rFROM MAINDATA\rWHERE " condition "\rAND " filter "\rORDER BY ID".
QString CarsViewSql(int folder, const QString& columns, const QString& filter = QStringLiteral("0=0"));
// What the window falls back to when the statement above fails: every column, no filter.
QString CarsViewFallbackSql(int folder);
