/*
 * Turns a folder number and the columns on show into the SELECT text for the car list, and
 * supplies the Russian labels for folders and columns. The usual path runs from the shown column
 * names through CarsColumnList, which adds the columns other code relies on, into CarsViewSql,
 * which joins them with the folder condition and a filter. CarsViewFallbackSql builds a plainer
 * statement that needs neither columns nor filter. The functions only build and return text:
 * nothing here runs SQL, the tables they read are constant, and they can be called in any order.
 */
#include "core/kv_main_cars.h"

#include <array>
#include <utility>

namespace {

// Plain pointers to literals let the whole table be constexpr. The field is ASCII and compared as
// Latin-1, the caption is UTF-8 and decoded only when found. The table below states its size, so a
// new row means raising the number: too many rows do not compile, while too few leave entries at
// the end with null pointers.
struct Caption {
  const char* field;
  const char* caption;
};

// Searched from the top; CA_PRICE_NAT stands twice and only its first caption is ever found.
// The price list shows the same captions.
constexpr std::array<Caption, 147> kCaptions{{
    {"ID", "Код"},
    {"COLOR_CODE", "Код цвета"},
    {"COLOR_DESC", "Описание цвета"},
    {"CA_PRICE_NAT", "Стоимость доп. оборуд."},
    {"ADD_CA_PRICE", "Доп. оборуд. в цене"},
    {"MARKA", "Марка"},
    {"MODEL", "Модель"},
    {"MARKA_MODEL", "Марка, модель"},
    {"IS_USED", "Комиссия"},
    {"IS_WHOLE_SALE", "Опт."},
    {"PTS", "ПТС"},
    {"PTS_GIV_ORG", "ПТС: кем выдан"},
    {"PTS_GIV_ORG_ADDR", "ПТС: адрес выдавшего"},
    {"PTS_GIV_DATE", "ПТС: дата выдачи"},
    {"VIN", "VIN"},
    {"PSA_N", "ПСА №"},
    {"PSA_DATE", "ПСА: дата"},
    {"MILEAGE", "Пробег"},
    {"COLOR", "Цвет"},
    {"COUNTRY", "Страна изготовления"},
    {"PROD_YEAR", "Год выпуска"},
    {"CHASSIS_N", "Шасси №"},
    {"FRAME_N", "Рама №"},
    {"FULL_MASS", "РММ"},
    {"FREE_MASS", "МБН"},
    {"ENGINE_N", "Двигатель №"},
    {"ENGINE_VOL", "Объем двигателя"},
    {"ENGINE_MODEL", "Модель двигателя"},
    {"ENGINE_POWER", "Мощность двигателя"},
    {"ENGINE_FEED", "Система питания"},
    {"ENGINE_CYL", "Кол-во цилиндров"},
    {"ENGINE_VALVES", "Кол-во клапанов"},
    {"ENGINE_TYPE", "Тип двигателя"},
    {"BODY_N", "Кузов №"},
    {"BODY_TYPE", "Тип ТС"},
    {"COMMENT", "Примечание"},
    {"PTS_SPEC_NOTES", "ПТС: особые отметки"},
    {"CUSTOMS_LIMITS", "Таможенные ограничения"},
    {"IN_PRICELIST", "В прайс-листе"},
    {"SALE_DATE", "Дата продажи"},
    {"IN_PRICE", "Вх.цена в валюте "},
    {"IN_PRICE_CURR_ID", "Вх.цена: код валюты"},
    {"IN_PRICE_CURR_SHORTNAME1", "Вх.цена: валюта"},
    {"IN_PRICE_CURR_RATE", "Вх.цена: курс валюты"},
    {"IN_PRICE_NAT", "Вх.цена: в нац. валюте"},
    {"IN_NSP_RATE", "Вх.цена: ставка НсП,%"},
    {"IN_CALC_NSP", "Вх.цена: расчет НсП"},
    {"IN_NSP_NAT", "Вх.цена: НсП"},
    {"IN_NDS_RATE", "Вх.цена: ставка НДС,%"},
    {"IN_CALC_NDS", "Вх.цена: расчет НДС"},
    {"IN_NDS_NAT", "Вх.цена: НДС"},
    {"IN_PRICE_WO_TAXES_NAT", "Вх.цена: без налогов"},
    {"OUT_PRICE", "Отп.цена: в валюте"},
    {"OUT_PRICE_CURR_ID", "Отп.цена: код валюты"},
    {"OUT_PRICE_CURR_SHORTNAME1", "Отп.цена: валюта"},
    {"OUT_PRICE_CURR_RATE", "Отп.цена: курс валюты"},
    {"OUT_PRICE_NAT", "Отп.цена: в нац. валюте"},
    {"IS_CURR_FIXED", "Отп.цена: фикс. курс"},
    {"SALE_PRICE", "Прод.цена: в валюте"},
    {"SALE_PRICE_CURR_ID", "Прод.цена: код валюты"},
    {"SALE_PRICE_CURR_SHORTNAME1", "Прод.цена: валюта"},
    {"SALE_PRICE_CURR_RATE", "Прод.цена: курс валюты"},
    {"SALE_PRICE_NAT", "Прод.цена: в нац. валюте"},
    {"SALE_NSP_RATE", "Прод.цена: ставка НсП,%"},
    {"SALE_CALC_NSP", "Прод.цена: расчет НсП"},
    {"SALE_NSP_NAT", "Прод.цена: НсП"},
    {"SALE_NDS_RATE", "Прод.цена: ставка НДС,%"},
    {"SALE_CALC_NDS", "Прод.цена: расчет НДС"},
    {"SALE_NDS_NAT", "Прод.цена: НДС"},
    {"SALE_PRICE_WO_TAXES_NAT", "Прод.цена: без налогов"},
    {"PLACE_ID", "Код места"},
    {"STORAGE_ID", "Код склада"},
    {"IN_DATE", "Дата прихода"},
    {"SUPPLIER_ID", "Поставщик: код"},
    {"RESERVE_DATE", "Дата резерва"},
    {"BLADING_N", "Накладная №"},
    {"BLADING_DATE", "Накладная: дата"},
    {"INVOICE_N", "Счет-фактура №"},
    {"INVOICE_DATE", "Счет-фактура: дата"},
    {"TRANSM_N", "КПП №"},
    {"BRIDGE_N", "Мост №"},
    {"DRIVE", "Привод"},
    {"TRANSM_TYPE", "Тип КПП"},
    {"CATEGORY", "Категория"},
    {"PLANT_N", "Заводской №"},
    {"APPR_N", "Одобрение типа №"},
    {"APPR_DATE", "Одобрение типа: дата"},
    {"APPR_GIV", "Одобрение типа: кем выдано"},
    {"FIRM", "Изготовитель"},
    {"EXPORT_COUNTRY", "Страна вывоза"},
    {"GTD", "ГТД"},
    {"PL_ENGINE", "Двигатель"},
    {"PL_COMPLECT_AUTO", "Доп. оборудование"},
    {"TRANSIT_N", "Транзитный номер"},
    {"TRANSIT_DATE2", "Транзитный номер до"},
    {"WORKER_ID", "Код менеджера"},
    {"ADVERT_ID", "Код рекламы"},
    {"DISC_RATE", "Скидка, %"},
    {"PARTS_N", "Номер для запчастей"},
    {"COMPLECT_N", "Номер комплектации"},
    {"MAKE_VER", "Вариант"},
    {"SELLER_ID", "Продавец: код"},
    {"BUYER_ID", "Покупатель: код"},
    {"B_PROXY_ID", "Покупатель: код представителя"},
    {"COMMITTENT_ID", "Комитент: код"},
    {"C_PROXY_ID", "Комитент: код представителя"},
    {"PROP_DOC_NAME", "Документ о собственности"},
    {"PROP_DOC_N", "Документ о собственности №"},
    {"MONEY_TYPE", "Вид оплаты"},
    {"SALE_ID", "Код продажи"},
    {"B_P_TYPE", "Покупатель: вид"},
    {"B_COMMENT", "Покупатель: примечание"},
    {"B_DISC_TYPE", "Покупатель: вид скидки"},
    {"B_NAME", "Покупатель"},
    {"B_FULL_ADDR", "Покупатель: адрес"},
    {"C_P_TYPE", "Комитент: вид"},
    {"C_COMMENT", "Комитент: примечание"},
    {"C_NAME", "Комитент"},
    {"C_FULL_ADDR", "Комитент: адрес"},
    {"P_COMMENT", "Поставщик: примечание"},
    {"P_NAME", "Поставщик"},
    {"P_FULL_ADDR", "Поставщик: адрес"},
    {"S_COMMENT", "Продавец: примечание"},
    {"S_NAME", "Продавец"},
    {"CHARGES", "Расходы"},
    {"DAY_CHARGES", "Расходы в сутки"},
    {"PAY_TYPE", "Расчет с пост."},
    {"PAY_WAIT_DATE", "Расчет с пост. до"},
    {"B_PAY_WAIT_DATE", "Расчет с покуп. до"},
    {"S_PROXY_ID", "Продавец: код представителя"},
    {"P_PROXY_ID", "Поставщик: код представителя"},
    {"S_REASON", "Продавец: основание"},
    {"P_REASON", "Поставщик: основание"},
    {"B_REASON", "Покупатель: основание"},
    {"DO_SYNC", "Синхронизировать"},
    {"COMPLECT", "Комплектация"},
    {"CA_PRICE_NAT", "Стоимость доп. оборуд. в нац. валюте"},
    {"ITEM_TYPE", "Вид товара"},
    {"IS_CREDIT", "Кредит"},
    {"OWNER", "Собственник"},
    {"OWNER_ADDR", "Собственник: адрес"},
    {"RESERVE_TO", "Резерв до"},
    {"SUPPLIER_CAR_ID", "Номер у поставщ."},
    {"EXTERNAL_LINK", "Ссылка на описание, фото"},
    {"ECO_CLASS", "Экологический класс"},
    {"B_PHONE", "Покупатель: телефон"},
    {"ST_NAME", "Склад"},
}};

// The key columns every folder loads whatever the user shows: commands and the payments tab
// read them from the current row.
const std::array<const char*, 4> kKeyColumns{{"ID", "SALE_ID", "BUYER_ID", "SUPPLIER_ID"}};

// A price shown needs its currency's name beside it.
const std::array<std::pair<const char*, const char*>, 3> kPriceCurrencies{{
    {"IN_PRICE", "IN_PRICE_CURR_SHORTNAME1"},
    {"OUT_PRICE", "OUT_PRICE_CURR_SHORTNAME1"},
    {"SALE_PRICE", "SALE_PRICE_CURR_SHORTNAME1"},
}};

}  // namespace

// The case labels are the same values that FolderCondition compares with PLACE_ID, so the caption
// always belongs to the cars the query returns. A new folder needs a case here and in
// FolderSection.
QString FolderCaption(int folder) {
  switch (folder) {
    case FolderStorage:
      return QStringLiteral("Склад");
    case FolderJournal:
      return QStringLiteral("Журнал");
    case FolderOrders:
      return QStringLiteral("Заказы");
    case FolderReserve:
      return QStringLiteral("Резерв");
    case FolderCatalogue:
      return QStringLiteral("Каталог");
    default:
      // Reached for a number outside the five folders, such as the -1 that the main window holds
      // before its first switch. The result is a null QString, so a caller can test it with
      // isEmpty().
      return {};
  }
}

// Gives a folder its short ASCII key, which stays the same when the Russian caption is reworded.
// The key does not always equal the constant's name: the catalogue is "cat". An unknown folder
// gives a null string, as in FolderCaption.
QString FolderSection(int folder) {
  switch (folder) {
    case FolderStorage:
      return QStringLiteral("storage");
    case FolderJournal:
      return QStringLiteral("journal");
    case FolderOrders:
      return QStringLiteral("orders");
    case FolderReserve:
      return QStringLiteral("reserve");
    case FolderCatalogue:
      return QStringLiteral("cat");
    default:
      return {};
  }
}

// The list is built on the first call and then shared by later ones. The reference stays valid
// until the program's static objects are destroyed, so callers need no copy unless they want to
// change it.
const QStringList& MainDataColumns() {
  // Names are spelled exactly as in kCaptions, since the caption lookup is case-sensitive. A
  // column added here without a row there has no caption, and ColumnCaptionOrName answers with its
  // field name.
  static const QStringList columns = {
      "PAY_TYPE",        "PAY_WAIT_DATE",
      "B_PAY_WAIT_DATE", "PARTS_N",
      "VIN",             "MAKE_VER",
      "PROD_YEAR",       "PL_ENGINE",
      "PLANT_N",         "CATEGORY",
      "IS_USED",         "COMPLECT_N",
      "PL_COMPLECT_AUTO", "TRANSM_N",
      "TRANSM_TYPE",     "BODY_N",
      "MARKA_MODEL",     "MARKA",
      "FREE_MASS",       "MODEL",
      "BRIDGE_N",        "DRIVE",
      "MILEAGE",         "FIRM",
      "FRAME_N",         "FULL_MASS",
      "EXPORT_COUNTRY",  "COUNTRY",
      "BODY_TYPE",       "COLOR",
      "CHASSIS_N",       "IN_PRICELIST",
      "IN_PRICE_WO_TAXES_NAT", "IN_PRICE",
      "IN_PRICE_NAT",    "IN_PRICE_CURR_SHORTNAME1",
      "IN_PRICE_CURR_ID", "IN_PRICE_CURR_RATE",
      "IN_CALC_NDS",     "IN_CALC_NSP",
      "IN_NDS_RATE",     "IN_NSP_RATE",
      "IN_NDS_NAT",      "IN_NSP_NAT",
      "GTD",             "IN_DATE",
      "SALE_DATE",       "RESERVE_DATE",
      "ENGINE_VALVES",   "ENGINE_CYL",
      "ENGINE_MODEL",    "ENGINE_POWER",
      "ENGINE_N",        "ENGINE_VOL",
      "ENGINE_FEED",     "ENGINE_TYPE",
      "PROP_DOC_NAME",   "PROP_DOC_N",
      "COMMENT",         "C_PROXY_ID",
      "B_PROXY_ID",      "WORKER_ID",
      "COMMITTENT_ID",   "PLACE_ID",
      "BUYER_ID",        "SUPPLIER_ID",
      "SELLER_ID",       "SALE_ID",
      "ADVERT_ID",       "STORAGE_ID",
      "ID",              "C_FULL_ADDR",
      "C_COMMENT",       "C_P_TYPE",
      "C_NAME",          "APPR_DATE",
      "APPR_GIV",        "APPR_N",
      "IS_WHOLE_SALE",   "OUT_PRICE",
      "OUT_PRICE_CURR_SHORTNAME1", "OUT_PRICE_CURR_ID",
      "B_FULL_ADDR",     "B_DISC_TYPE",
      "B_COMMENT",       "B_P_TYPE",
      "B_NAME",          "P_FULL_ADDR",
      "P_COMMENT",       "P_NAME",
      "BLADING_DATE",    "BLADING_N",
      "S_COMMENT",       "S_NAME",
      "PSA_DATE",        "PSA_N",
      "PTS_GIV_ORG_ADDR", "PTS_GIV_DATE",
      "PTS_GIV_ORG",     "PTS",
      "PTS_SPEC_NOTES",  "CHARGES",
      "DISC_RATE",       "ST_NAME",
      "DAY_CHARGES",     "INVOICE_DATE",
      "INVOICE_N",       "CUSTOMS_LIMITS",
      "TRANSIT_N",       "TRANSIT_DATE2",
      "SALE_PRICE_WO_TAXES_NAT", "SALE_PRICE",
      "SALE_PRICE_NAT",  "SALE_PRICE_CURR_SHORTNAME1",
      "SALE_PRICE_CURR_ID", "SALE_PRICE_CURR_RATE",
      "SALE_CALC_NDS",   "SALE_CALC_NSP",
      "SALE_NDS_RATE",   "SALE_NSP_RATE",
      "SALE_NDS_NAT",    "SALE_NSP_NAT",
      "S_PROXY_ID",      "P_PROXY_ID",
      "OWNER",           "OWNER_ADDR",
      "S_REASON",        "P_REASON",
      "B_REASON",        "COMPLECT",
      "DO_SYNC",         "CA_PRICE_NAT",
      "ADD_CA_PRICE",    "COLOR_CODE",
      "COLOR_DESC",      "ITEM_TYPE",
      "IS_CREDIT",       "SUPPLIER_CAR_ID",
      "EXTERNAL_LINK",   "RESERVE_TO",
      "OUT_PRICE_CURR_RATE", "IS_CURR_FIXED",
      "OUT_PRICE_NAT",   "ECO_CLASS",
      "B_PHONE"};
  return columns;
}

// A null result means that the field has no caption; callers that must show something use
// ColumnCaptionOrName instead.
QString GetColumnCaption(const QString& fieldName) {
  // A linear scan that stops at the first exact match, so the order of rows decides between
  // duplicates. "VIN" is found, "vin" is not.
  for (const Caption& c : kCaptions)
    if (fieldName == QLatin1String(c.field)) return QString::fromUtf8(c.caption);
  return {};
}

QString ColumnCaptionOrName(const QString& fieldName) {
  const QString caption = GetColumnCaption(fieldName);
  // An entry with an empty caption would be treated like a missing one, and the raw field name
  // would be shown.
  return caption.isEmpty() ? fieldName : caption;
}

// Returns the column part of a SELECT: the shown columns in their order, then missing currency
// names, then missing key columns. For IN_PRICE_NAT alone it gives
// IN_PRICE_NAT,IN_PRICE_CURR_SHORTNAME1,ID,SALE_ID,BUYER_ID,SUPPLIER_ID. With nothing shown, the
// four keys remain. Names repeated in the input are not merged.
QString CarsColumnList(const QStringList& shownColumns) {
  QString list;
  // Every name is followed by a comma, the last one too. The checks below depend on this, because
  // they look for a name enclosed in commas.
  for (const QString& c : shownColumns) list += c + u',';
  // A substring test on purpose: IN_PRICE_NAT shown needs the currency name as well.
  for (const auto& [price, currency] : kPriceCurrencies)
    if (list.contains(QLatin1String(price)) && !(u',' + list).contains(u',' + QLatin1String(currency) + u','))
      list += QLatin1String(currency) + u',';
  // Here the match must be on the whole name: a plain search for ID would be satisfied by SALE_ID
  // and the key would be left out. The comma put in front of the list lets its first column match
  // as well.
  for (const char* key : kKeyColumns)
    if (!(u',' + list).contains(u',' + QLatin1String(key) + u',')) list += QLatin1String(key) + u',';
  // The trailing comma was needed only for the matching above; left in place, it would stand right
  // before FROM and break the statement.
  if (list.endsWith(u',')) list.chop(1);
  return list.isEmpty() ? QStringLiteral("*") : list;
}

// The folder number is used directly as the PLACE_ID value, so folder 2 gives (PLACE_ID=2). The
// range is not checked. The brackets keep the condition whole when it is joined with others.
QString FolderCondition(int folder) { return QStringLiteral("(PLACE_ID=%1)").arg(folder); }

// Both texts are inserted as they stand. The columns must not be empty, and the filter must be a
// complete condition, because an empty one would leave AND directly before ORDER BY. A filter with
// OR at its top level needs its own brackets: AND binds tighter, so cars of other folders would
// come in.
QString CarsViewSql(int folder, const QString& columns, const QString& filter) {
  // The parts are joined with + rather than put through arg(), so percent signs in the filter, as
  // in a LIKE pattern, are never taken for placeholders. The \r characters merely separate the
  // clauses, as spaces would.
  return QStringLiteral("SELECT ") + columns + QStringLiteral("\rFROM MAINDATA\rWHERE ") + FolderCondition(folder) +
         QStringLiteral("\rAND ") + filter + QStringLiteral("\rORDER BY ID");
}

// Depends on the folder number alone, so a bad column name or filter cannot make it fail. The
// price is that it reads every column and every car of the folder; the order by ID is the same as
// in CarsViewSql.
QString CarsViewFallbackSql(int folder) {
  return QStringLiteral("SELECT *\rFROM MAINDATA\rWHERE ") + FolderCondition(folder) + QStringLiteral("\rORDER BY ID");
}
