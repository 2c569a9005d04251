/*
 * Fills a database with the invented trade of a car dealership: directories, exchange rates,
 * counterparties, cars with their equipment, charges and payments, numbered blanks and document
 * counters. generate() hands over to Generator::run(), which first reads what the database already
 * holds, then plans cars and parties in memory and writes them table by table. The plan links its
 * records by index into shared vectors, and database ids are given out just before the rows that
 * need them, so the phases must keep their order. One random generator feeds nearly all choices,
 * IdPool supplies ids in blocks, and the TableWriter objects send rows through a common Batch.
 * Constant tables at the top supply models, cities, names and prices, and small helpers build
 * texts and numbers with valid check digits.
 */
#include "bench/data_gen.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <map>
#include <limits>
#include <memory>
#include <stdexcept>

#include "core/helpers/ub_global_tools.h"

namespace bench {

// A linear search, enough for the few tables in a summary. A table that got no writer gives 0, the
// same as one whose writer wrote nothing, so the result cannot tell the two apart.
qint64 GenSummary::rowsOf(const QString& table) const {
  for (const auto& [name, n] : rows)
    if (name == table) return n;
  return 0;
}

// Adds up all entries of the summary, including the COUNTERS entry, which run() appends by hand
// because those rows do not pass through a TableWriter.
qint64 GenSummary::total() const {
  qint64 n = 0;
  for (const auto& r : rows) n += r.second;
  return n;
}

namespace {

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// ---------------------------------------------------------------------------------------
// Random numbers. Our own generator and our own ranges: the standard distributions differ
// between library versions, and a seed must give the same database everywhere.

class Rng {
 public:
  // Spreads the 64-bit seed over four state words with the splitmix64 steps. The mixing maps
  // different inputs to different outputs, and x differs in each round, so at most one word can be
  // zero. That matters because xoshiro started from an all-zero state would return zero for ever;
  // seed 0 is therefore a usable seed.
  explicit Rng(std::uint64_t seed) {
    std::uint64_t x = seed;
    for (auto& s : s_) {
      x += 0x9E3779B97F4A7C15ull;
      std::uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      s = z ^ (z >> 31);
    }
  }

  // Each call moves the state on, so a draw added, removed or moved anywhere in the generator
  // shifts what every later draw returns. A small edit in the middle can thus change the rest of
  // the data set for the same seed.
  std::uint64_t next() {  // xoshiro256**
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

  // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The result
  // lies in 0 to 1 with 1 itself excluded; expDays() depends on that, since it takes the logarithm
  // of 1 - real().
  double real() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // lo..hi inclusive; the modulo bias is far below anything a data set could show
  int range(int lo, int hi) {
    // An empty or one-value interval returns lo without a draw, so the random state stays where it
    // was. Callers that pass size - 1 as hi get 0 for an empty list and must check for emptiness
    // before they index with it.
    if (hi <= lo) return lo;
    return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  // Takes lo itself as a possible result; hi is the open end apart from rounding.
  double uniform(double lo, double hi) { return lo + (hi - lo) * real(); }
  // As real() never reaches 1, a probability of 1 is true on each call, and 0 is never true. A
  // draw is spent in both cases.
  bool chance(double p) { return real() < p; }
  // Waiting times: most short, a few long.
  int expDays(double mean, int cap) {
    // Turns a uniform number into an exponential one by the inverse of its distribution, cut down
    // to whole days. With a mean of 35 and a draw of 0.5 it gives 35 * 0.693 = 24.3, so 24 days.
    // The cap keeps the rare long tail within bounds; results at the cap are simply piled up
    // there.
    const int d = static_cast<int>(-mean * std::log(1.0 - real()));
    return std::min(d, cap);
  }
  // Draws one digit at a time, so leading zeros are kept, which a number formatted from an integer
  // would lose. A count of zero or less gives an empty string.
  QString digits(int n) {
    QString s;
    s.reserve(n);
    for (int i = 0; i < n; ++i) s += QChar(u'0' + range(0, 9));
    return s;
  }
  // Works for plain arrays and for containers, as std::size covers both. The list must not be
  // empty: range(0, -1) returns 0 and element 0 would be read. The result refers into the
  // argument, so when a temporary array is passed the value has to be used or copied within the
  // same expression.
  template <class C>
  const auto& pick(const C& c) {
    return c[static_cast<std::size_t>(range(0, static_cast<int>(std::size(c)) - 1))];
  }
  // An index drawn by weight.
  int weighted(const std::vector<double>& w) {
    // The weights need not add up to 1 or 100, since the draw is scaled by their total. With
    // weights 40, 40, 20 and a draw of 0.5, r starts at 50, is not below 40, drops to 10 and falls
    // into the second entry, so the result is 1.
    double total = 0;
    for (double x : w) total += x;
    double r = real() * total;
    for (std::size_t i = 0; i < w.size(); ++i) {
      if (r < w[i]) return static_cast<int>(i);
      r -= w[i];
    }
    // Reached when rounding leaves r a hair above the last weight, so the last index is the right
    // answer. For an empty list this yields -1, which callers must not use as an index.
    return static_cast<int>(w.size()) - 1;
  }

 private:
  // k must stay between 1 and 63: a shift by 64, which k = 0 would cause, is undefined. The calls
  // here use 7 and 45.
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t s_[4];
};

// ---------------------------------------------------------------------------------------
// Reference data

struct RawTrim {
  const char* name;
  // Multiplies RawModel::basePrice when a car is priced; the cheapest trim has 1.0.
  double factor;
  const char* transm;
  int level;  // how much of the equipment check list the trim carries, 0 to 2
};

// One row of the model table, in the raw form of the source. prepareModels() turns the texts into
// QString once and keeps a pointer back to the row for the numbers. An empty text means that the
// model has no such thing: the trailer has no engine, so it gets no engine number and no row in
// ENGINE.
struct RawModel {
  const char* marka;
  const char* model;
  const char* itemType;
  const char* bodyType;
  const char* category;
  const char* firm;
  const char* country;
  // Not empty also switches on the customs declaration number and the customs note in writeCars(),
  // which tests the first character.
  const char* exportCountry;  // imported models only
  const char* engineModel;
  const char* enginePower;
  const char* engineVol;
  const char* engineType;
  const char* engineFeed;
  // Zero stands for "has none" and is written to the car as NULL; the same holds for the valves.
  int cyl;
  int valves;
  const char* drive;
  double fullMass;
  double freeMass;
  const char* ecoClass;
  const char* wmi;
  const char* vds;  // 5 characters with a computed check digit, 6 without
  // Decides how the 17 places of the VIN are filled. With a check digit: 3 (wmi) + 5 (vds) + 1
  // (check) + 1 (year) + 1 (plant) + 6 (serial). Without: 3 + 6 + 1 + 1 + 6. A new row must keep
  // vds at the length that goes with its flag, or the VIN gets the wrong length.
  bool checkDigit;
  char plant;
  bool onFrame;  // chassis and frame carry the VIN
  const char* ptsSeries;  // region and letters of the vehicle passports
  const char* ptsOrg;
  const char* ptsOrgAddr;
  // Ends in a character that is not a digit, a space or an asterisk. serialAfter() reads digits
  // from the end of a stored number until it meets something else, so a prefix ending in a digit
  // would be read as part of the serial. Empty when the item has no engine number.
  const char* engineNoPrefix;
  // The fixed width to which the engine serial is padded. Seven also selects the seven-digit range
  // for the first serial in prepareModels(); other widths start from a six-digit one.
  int engineNoDigits;
  const char* apprN;
  const char* apprGiv;
  const char* complectN;
  int basePrice;  // roubles, cheapest trim
  double weight;  // share of the dealership's business
  int foreignCurr;  // 840 or 978 when some cars are priced in it
  // The chance that a car of this model is bought in foreignCurr. It has an effect when that
  // currency is in the currency directory and the car is not taken on commission; otherwise the
  // car is priced in the national currency.
  double foreignShare;
  // Exactly three, as planCars() draws the trim from three weights and the DIR_CAR loop counts to
  // three.
  RawTrim trims[3];
};

const char* kApprGiv = "ФГУП \"НАМИ\"";
const char* kLadaOrg = "АО \"АВТОВАЗ\"";
const char* kLadaAddr = "445024, Самарская обл., г. Тольятти, Южное шоссе, 36";

// The position of a row is the model number used in Car::model and as the key of carWriters_.
// prepareModels() fills models_ and modelWeights_ in the same order, so the three can share one
// index. The position also sets the date of the type approval.
const RawModel kModels[] = {
    {"ЛАДА", "Гранта", "Автомобили", "Легковой седан", "B", kLadaOrg, "Россия", "", "11186", "64 (87)", "1596",
     "бензиновый", "распределенный впрыск", 4, 8, "передний", 1560, 1160, "пятый", "XTA", "219010", false, '0', false,
     "63 ОХ", kLadaOrg, kLadaAddr, "11186 ", 7, "ТС RU E-RU.МТ02.00350", kApprGiv, "21901-50-011", 720000, 18, 0, 0,
     {{"Standard", 1.0, "МКПП", 0}, {"Comfort", 1.12, "МКПП", 1}, {"Luxe", 1.24, "АКПП", 2}}},
    {"ЛАДА", "Веста", "Автомобили", "Легковой седан", "B", kLadaOrg, "Россия", "", "21129", "78 (106)", "1596",
     "бензиновый", "распределенный впрыск", 4, 16, "передний", 1670, 1230, "пятый", "XTA", "GFL110", false, '0',
     false, "63 ОУ", kLadaOrg, kLadaAddr, "21129 ", 7, "ТС RU E-RU.МТ02.00431", kApprGiv, "GFL11-51-020", 1100000, 16,
     0, 0, {{"Classic", 1.0, "МКПП", 0}, {"Comfort", 1.1, "МКПП", 1}, {"Luxe", 1.26, "вариатор", 2}}},
    {"ЛАДА", "Нива", "Автомобили", "Легковой универсал", "B", kLadaOrg, "Россия", "", "21214", "61 (83)", "1690",
     "бензиновый", "распределенный впрыск", 4, 8, "полный", 1610, 1285, "пятый", "XTA", "212140", false, '0', false,
     "63 ОТ", kLadaOrg, kLadaAddr, "21214 ", 7, "ТС RU E-RU.МТ02.00128", kApprGiv, "21214-56-051", 880000, 6, 0, 0,
     {{"Legend Classic", 1.0, "МКПП", 0}, {"Legend Comfort", 1.07, "МКПП", 1}, {"Legend Luxe", 1.14, "МКПП", 1}}},
    {"ЛАДА", "Ларгус", "Автомобили", "Легковой универсал", "B", kLadaOrg, "Россия", "", "11189", "64 (87)", "1598",
     "бензиновый", "распределенный впрыск", 4, 8, "передний", 1870, 1330, "пятый", "XTA", "RS0Y5L", false, '0',
     false, "63 ОР", kLadaOrg, kLadaAddr, "11189 ", 7, "ТС RU E-RU.МТ02.00290", kApprGiv, "RS0Y5-41-060", 1150000, 5,
     0, 0, {{"Classic", 1.0, "МКПП", 0}, {"Comfort", 1.08, "МКПП", 1}, {"Luxe 7 мест", 1.15, "МКПП", 2}}},
    {"Kia", "Rio", "Автомобили", "Легковой седан", "B", "ООО \"Хендэ Мотор Мануфактуринг Рус\"", "Россия", "", "G4FG",
     "90 (123)", "1591", "бензиновый", "распределенный впрыск", 4, 16, "передний", 1610, 1185, "пятый", "Z94", "C241B",
     true, 'P', false, "78 ОК", "ООО \"ХММР\"", "197706, г. Санкт-Петербург, г. Сестрорецк, Левашовское ш., 20",
     "G4FG KW", 6, "ТС RU E-KR.МТ02.00512", kApprGiv, "", 1300000, 9, 840, 0.1,
     {{"Classic", 1.0, "МКПП", 0}, {"Comfort", 1.12, "АКПП", 1}, {"Prestige", 1.27, "АКПП", 2}}},
    {"Hyundai", "Solaris", "Автомобили", "Легковой седан", "B", "ООО \"Хендэ Мотор Мануфактуринг Рус\"", "Россия", "",
     "G4FG", "90 (123)", "1591", "бензиновый", "распределенный впрыск", 4, 16, "передний", 1575, 1160, "пятый", "Z94",
     "K241C", true, 'P', false, "78 ОН", "ООО \"ХММР\"",
     "197706, г. Санкт-Петербург, г. Сестрорецк, Левашовское ш., 20", "G4FG HW", 6, "ТС RU E-KR.МТ02.00498",
     kApprGiv, "", 1250000, 9, 840, 0.1,
     {{"Active", 1.0, "МКПП", 0}, {"Comfort", 1.11, "АКПП", 1}, {"Elegance", 1.25, "АКПП", 2}}},
    {"Skoda", "Octavia", "Автомобили", "Легковой лифтбек", "B", "ООО \"Фольксваген Груп Рус\"", "Россия", "", "CZDA",
     "110 (150)", "1395", "бензиновый", "непосредственный впрыск", 4, 16, "передний", 1850, 1320, "пятый", "XW8",
     "AN2NE", true, 'N', false, "40 ОЕ", "ООО \"Фольксваген Груп Рус\"",
     "248926, Калужская обл., г. Калуга, ул. Автомобильная, 1", "CZDA ", 6, "ТС RU E-CZ.МТ02.00621", kApprGiv, "",
     2100000, 6, 978, 0.5,
     {{"Active", 1.0, "МКПП", 1}, {"Ambition", 1.13, "АКПП", 1}, {"Style", 1.28, "АКПП", 2}}},
    {"Renault", "Logan", "Автомобили", "Легковой седан", "B", "АО \"Рено Россия\"", "Россия", "", "K7M", "60 (82)",
     "1598", "бензиновый", "распределенный впрыск", 4, 8, "передний", 1545, 1127, "пятый", "X7L", "4SRAT", true, 'M',
     false, "77 ОС", "АО \"Рено Россия\"", "109316, г. Москва, Волгоградский пр-т, 42", "K7M ", 6,
     "ТС RU E-FR.МТ02.00307", kApprGiv, "", 800000, 7, 0, 0,
     {{"Access", 1.0, "МКПП", 0}, {"Life", 1.09, "МКПП", 1}, {"Drive", 1.2, "АКПП", 2}}},
    {"Toyota", "Camry", "Автомобили", "Легковой седан", "B", "ООО \"Тойота Мотор Мануфэкчуринг Россия\"", "Россия", "",
     "2AR-FE", "133 (181)", "2494", "бензиновый", "распределенный впрыск", 4, 16, "передний", 2030, 1510, "пятый",
     "XW7", "BF3HK", true, 'X', false, "78 УК", "ООО \"ТММР\"",
     "198323, г. Санкт-Петербург, пос. Шушары, Петербургское ш., 1", "2AR ", 6, "ТС RU E-JP.МТ02.00725", kApprGiv, "",
     2900000, 5, 840, 0.4,
     {{"Стандарт", 1.0, "АКПП", 1}, {"Комфорт", 1.1, "АКПП", 2}, {"Престиж", 1.24, "АКПП", 2}}},
    {"Toyota", "Land Cruiser Prado", "Автомобили", "Легковой универсал", "B", "Toyota Motor Corporation", "Япония",
     "Япония", "1GR-FE", "207 (282)", "3956", "бензиновый", "распределенный впрыск", 6, 24, "полный", 2990, 2150,
     "пятый", "JTE", "BH3FJ", true, 'K', true, "77 УО", "Центральная акцизная таможня",
     "107140, г. Москва, ул. Комсомольская пл., 1А", "1GR ", 6, "ТС RU E-JP.МТ02.00811", kApprGiv, "", 4600000, 2, 840,
     0.6, {{"Классик", 1.0, "АКПП", 1}, {"Комфорт", 1.09, "АКПП", 2}, {"Престиж", 1.22, "АКПП", 2}}},
    {"УАЗ", "Патриот", "Автомобили", "Легковой универсал", "B", "ООО \"УАЗ\"", "Россия", "", "ЗМЗ-40905", "110 (150)",
     "2693", "бензиновый", "распределенный впрыск", 4, 16, "полный", 2650, 2125, "пятый", "XTT", "316300", false, '0',
     true, "73 ОМ", "ООО \"УАЗ\"", "432034, Ульяновская обл., г. Ульяновск, Московское ш., 92", "409050*", 7,
     "ТС RU E-RU.МТ02.00384", kApprGiv, "", 1300000, 4, 0, 0,
     {{"Классик", 1.0, "МКПП", 0}, {"Оптимум", 1.09, "МКПП", 1}, {"Престиж", 1.18, "АКПП", 2}}},
    {"ГАЗ", "Газель Next", "Автомобили", "Грузовой бортовой", "B", "ООО \"Автомобильный завод ГАЗ\"", "Россия", "",
     "ISF2.8s4129P", "110 (149,6)", "2781", "дизельный", "Common Rail", 4, 16, "задний", 3500, 2150, "пятый", "X96",
     "A21R32", false, '0', true, "52 ОА", "ООО \"Автомобильный завод ГАЗ\"",
     "603004, Нижегородская обл., г. Нижний Новгород, пр-т Ленина, 88", "ISF2.8 ", 7, "ТС RU E-RU.МТ02.00205",
     kApprGiv, "", 2000000, 4, 0, 0,
     {{"Бортовая 3 м", 1.0, "МКПП", 0}, {"Бортовая 4 м", 1.06, "МКПП", 0}, {"Бортовая с тентом", 1.1, "МКПП", 1}}},
    {"Volkswagen", "Polo", "Автомобили", "Легковой лифтбек", "B", "ООО \"Фольксваген Груп Рус\"", "Россия", "", "CWVA",
     "81 (110)", "1598", "бензиновый", "распределенный впрыск", 4, 16, "передний", 1700, 1185, "пятый", "XW8", "ZZZ61",
     true, 'K', false, "40 ОВ", "ООО \"Фольксваген Груп Рус\"",
     "248926, Калужская обл., г. Калуга, ул. Автомобильная, 1", "CWVA ", 6, "ТС RU E-DE.МТ02.00612", kApprGiv, "",
     1150000, 5, 978, 0.2,
     {{"Origin", 1.0, "МКПП", 0}, {"Respect", 1.1, "АКПП", 1}, {"Status", 1.22, "АКПП", 2}}},
    {"МЗСА", "817711", "Прицепы", "Прицеп к легковому автомобилю", "прицеп", "ООО \"МЗСА\"", "Россия", "", "", "", "",
     "", "", 0, 0, "", 750, 225, "", "X43", "817711", false, '0', true, "50 ОК", "ООО \"МЗСА\"",
     "140300, Московская обл., г. Егорьевск, ул. Промышленная, 15", "", 0, "ТС RU E-RU.МТ02.00712", kApprGiv, "",
     75000, 1, 0, 0, {{"Базовая", 1.0, "", 0}, {"С тентом", 1.25, "", 0}, {"С тентом и опорным колесом", 1.32, "", 0}}},
};

// A colour with its paint code and trade name. Weights are relative; the ones below happen to add
// up to 100, which no code requires.
struct RawColor {
  const char* code;
  const char* name;
  const char* desc;
  double weight;
};

const RawColor kColors[] = {
    {"240", "белый", "Белое облако", 25}, {"690", "серебристый", "Платина, металлик", 18},
    {"672", "черный", "Пантера, металлик", 15}, {"610", "серый", "Кварц, металлик", 15},
    {"418", "синий", "Блюз, металлик", 8},      {"118", "красный", "Кориандр, металлик", 7},
    {"790", "коричневый", "Ангкор, металлик", 5}, {"245", "бежевый", "Мираж", 3},
    {"347", "зеленый", "Табаско, металлик", 2}, {"221", "оранжевый", "Марс", 2},
};

// The equipment check list; the trims carry the first 5, 10 or all of it.
const char* kCheckList[] = {"ABS",
                            "Подушка безопасности водителя",
                            "Иммобилайзер",
                            "Центральный замок",
                            "Электростеклоподъемники передние",
                            "Кондиционер",
                            "Подушка безопасности пассажира",
                            "Аудиосистема",
                            "Подогрев передних сидений",
                            "Электропривод зеркал",
                            "Климат-контроль",
                            "Легкосплавные диски",
                            "Мультимедийная система",
                            "Камера заднего вида",
                            "Датчики парковки",
                            "Круиз-контроль",
                            "Противотуманные фары"};
// Indexed by RawTrim::level. prepareModels() reads that many entries of kCheckList with no bounds
// check, so the largest value must not exceed the length of the list, now 17.
constexpr int kCheckListByLevel[] = {5, 10, 17};

// An item of additional equipment. The price is a typical one: a car gets it multiplied by 0.9 to
// 1.2 and rounded to hundreds.
struct RawEquipment {
  const char* name;
  const char* group;
  int price;
};

// Used twice: to fill the equipment directory when that is empty, and as the list writeCars()
// draws from. The equipment of a car is copied by name, not by directory id, so it does not matter
// whether this run wrote the directory.
const RawEquipment kEquipment[] = {
    {"Сигнализация StarLine A93", "Охранные системы", 18500}, {"Сигнализация Pandora DX-90", "Охранные системы", 24000},
    {"Коврики в салон", "Аксессуары", 2900},                   {"Коврик в багажник", "Аксессуары", 1900},
    {"Защита картера", "Защита", 6500},                        {"Брызговики", "Аксессуары", 1500},
    {"Тонировка задних стекол", "Услуги", 5000},               {"Антикоррозийная обработка", "Услуги", 9000},
    {"Комплект зимних шин", "Шины и диски", 32000},            {"Видеорегистратор", "Электроника", 7500},
    {"Фаркоп", "Аксессуары", 11000},                           {"Парктроник", "Электроника", 8000},
    {"Дефлекторы окон", "Аксессуары", 2400},                   {"Подкрылки", "Защита", 3800},
    {"Огнетушитель и аптечка", "Аксессуары", 1700},
};

// An expense on a car. A daily one is added up apart from the single ones, in DAY_CHARGES rather
// than CHARGES.
struct RawCharge {
  const char* name;
  int amount;
  bool daily;
  const char* comment;
};

// writeCars() picks these rows by number: 0 delivery, 1 preparation, 2 storage, 3 washing, 4
// appraisal of a commission car. Append new charges at the end; inserting or reordering would put
// the wrong expense on the cars.
const RawCharge kCharges[] = {
    {"Доставка", 25000, false, "доставка автовозом от склада поставщика"},
    {"Предпродажная подготовка", 3500, false, ""},
    {"Хранение", 150, true, "стоянка на открытой площадке"},
    {"Мойка", 600, false, ""},
    {"Оценка", 1500, false, "оценка автомобиля, принятого на комиссию"},
};

// The first name becomes the default warehouse, and the default one receives the largest share of
// the cars.
const char* kWarehouses[] = {"Основной склад", "Площадка на Южном шоссе", "Склад в Самаре"};
const char* kAdverts[] = {"Сайт автосалона", "Авито", "Радио", "Наружная реклама", "Рекомендация знакомых",
                          "Повторное обращение", "Телевидение"};
// Runs parallel to kAdverts. Advertising sources beyond this list, which a database may already
// have, are drawn with a weight of 5.
const double kAdvertWeights[] = {20, 25, 8, 10, 18, 12, 7};

// A place with the number prefixes that belong to it, so that the postal code, phone, tax number
// and passport of one party agree with its address.
struct RawCity {
  const char* region;
  const char* city;
  const char* postal;     // leading digits of the postal codes
  const char* phoneCode;  // 3 to 5 digits
  const char* taxRegion;  // first two digits of INNs registered there
  const char* passRegion;  // first two digits of passport series issued there
  const char* regionDat;  // "по ..." in the name of the passport office
  double weight;
};

// The order counts here. Rows 0 and 1 are the local cities of pickCity(true), row 0 is the home of
// the dealership's own companies, and makePerson() draws a birthplace from rows 0 to 11 by fixed
// bounds. A row added at the end would not serve as a random birthplace until that bound is
// raised.
const RawCity kCities[] = {
    {"Самарская обл.", "Тольятти", "445", "8482", "63", "36", "Самарской обл.", 30},
    {"Самарская обл.", "Самара", "443", "846", "63", "36", "Самарской обл.", 25},
    {"Самарская обл.", "Жигулевск", "44535", "84862", "63", "36", "Самарской обл.", 3},
    {"Самарская обл.", "Сызрань", "446", "8464", "63", "36", "Самарской обл.", 4},
    {"Самарская обл.", "Новокуйбышевск", "4462", "84635", "63", "36", "Самарской обл.", 2},
    {"Ульяновская обл.", "Ульяновск", "432", "8422", "73", "73", "Ульяновской обл.", 5},
    {"Ульяновская обл.", "Димитровград", "4335", "84235", "73", "73", "Ульяновской обл.", 2},
    {"Оренбургская обл.", "Оренбург", "460", "3532", "56", "53", "Оренбургской обл.", 2},
    {"Пензенская обл.", "Пенза", "440", "8412", "58", "56", "Пензенской обл.", 2},
    {"Саратовская обл.", "Саратов", "410", "8452", "64", "63", "Саратовской обл.", 2},
    {"Респ. Татарстан", "Казань", "420", "843", "16", "92", "Респ. Татарстан", 3},
    {"", "Москва", "1", "495", "77", "45", "г. Москве", 3},
};

const char* kStreets[] = {"ул. Ленина",       "ул. Гагарина",     "ул. Советская",   "ул. Мира",
                          "ул. Победы",       "ул. Садовая",      "ул. Молодежная",  "ул. Школьная",
                          "ул. Кирова",       "ул. Пушкина",      "ул. Комсомольская", "ул. Октябрьская",
                          "ул. Лесная",       "ул. Строителей",   "ул. Мичурина",    "ул. Революционная",
                          "ул. Свердлова",    "ул. Дзержинского", "ул. Юбилейная",   "ул. 40 лет Победы",
                          "б-р Космонавтов",  "Приморский б-р",   "Ленинский пр-т",  "Московский пр-т"};

// Masculine forms, from which makePerson() builds the others by adding an ending: "Иванов" gives
// "Иванова", "Ивановой" and "Иванову". This works for surnames in -ов, -ев and -ин. One such as
// "Толстой" or "Шевченко" would come out wrong if added.
const char* kSurnames[] = {
    "Иванов",   "Петров",    "Смирнов",  "Кузнецов", "Попов",    "Васильев", "Соколов",  "Михайлов",  "Новиков",
    "Федоров",  "Морозов",   "Волков",   "Алексеев", "Лебедев",  "Семенов",  "Егоров",   "Павлов",    "Козлов",
    "Степанов", "Николаев",  "Орлов",    "Андреев",  "Макаров",  "Никитин",  "Захаров",  "Зайцев",    "Соловьев",
    "Борисов",  "Яковлев",   "Григорьев", "Романов", "Воробьев", "Сергеев",  "Кузьмин",  "Фролов",    "Александров",
    "Дмитриев", "Королев",   "Гусев",    "Киселев",  "Ильин",    "Максимов", "Поляков",  "Сорокин",   "Виноградов",
    "Ковалев",  "Белов",     "Медведев", "Антонов",  "Тарасов",  "Жуков",    "Баранов",  "Филиппов",  "Комаров",
    "Давыдов",  "Беляев",    "Герасимов", "Богданов", "Осипов",  "Сидоров",  "Матвеев",  "Титов",     "Марков",
    "Миронов",  "Крылов",    "Куликов",  "Карпов",   "Власов",   "Мельников", "Денисов", "Гаврилов",  "Тихонов"};

// First names are stored in the nominative, genitive and accusative, because their endings do not
// follow one rule: "Илья" becomes "Ильи" and "Илью", while "Любовь" is the same in the nominative
// and the accusative.
struct NameForms {
  const char* nom;
  const char* gen;
  const char* acc;
};

const NameForms kMaleNames[] = {
    {"Александр", "Александра", "Александра"}, {"Сергей", "Сергея", "Сергея"},
    {"Дмитрий", "Дмитрия", "Дмитрия"},         {"Андрей", "Андрея", "Андрея"},
    {"Алексей", "Алексея", "Алексея"},         {"Максим", "Максима", "Максима"},
    {"Евгений", "Евгения", "Евгения"},         {"Иван", "Ивана", "Ивана"},
    {"Михаил", "Михаила", "Михаила"},          {"Артем", "Артема", "Артема"},
    {"Николай", "Николая", "Николая"},         {"Владимир", "Владимира", "Владимира"},
    {"Павел", "Павла", "Павла"},               {"Олег", "Олега", "Олега"},
    {"Роман", "Романа", "Романа"},             {"Денис", "Дениса", "Дениса"},
    {"Игорь", "Игоря", "Игоря"},               {"Виктор", "Виктора", "Виктора"},
    {"Юрий", "Юрия", "Юрия"},                  {"Константин", "Константина", "Константина"},
    {"Антон", "Антона", "Антона"},             {"Кирилл", "Кирилла", "Кирилла"},
    {"Илья", "Ильи", "Илью"},                  {"Василий", "Василия", "Василия"},
    {"Егор", "Егора", "Егора"},                {"Вячеслав", "Вячеслава", "Вячеслава"},
    {"Геннадий", "Геннадия", "Геннадия"},      {"Анатолий", "Анатолия", "Анатолия"}};

const NameForms kFemaleNames[] = {
    {"Елена", "Елены", "Елену"},         {"Ольга", "Ольги", "Ольгу"},         {"Наталья", "Натальи", "Наталью"},
    {"Татьяна", "Татьяны", "Татьяну"},   {"Ирина", "Ирины", "Ирину"},         {"Светлана", "Светланы", "Светлану"},
    {"Анна", "Анны", "Анну"},            {"Марина", "Марины", "Марину"},      {"Екатерина", "Екатерины", "Екатерину"},
    {"Юлия", "Юлии", "Юлию"},            {"Мария", "Марии", "Марию"},         {"Людмила", "Людмилы", "Людмилу"},
    {"Галина", "Галины", "Галину"},      {"Анастасия", "Анастасии", "Анастасию"}, {"Оксана", "Оксаны", "Оксану"},
    {"Надежда", "Надежды", "Надежду"},   {"Валентина", "Валентины", "Валентину"}, {"Вера", "Веры", "Веру"},
    {"Любовь", "Любови", "Любовь"},      {"Дарья", "Дарьи", "Дарью"}};

// The common part of both patronymics: "Иванов" + "ич" for a man, "Иванов" + "на" for a woman. A
// patronymic with another pattern, such as "Ильич" and "Ильинична", cannot be expressed by a stem
// here.
const char* kPatronymicStems[] = {"Александров", "Сергеев",  "Дмитриев",  "Андреев",   "Алексеев", "Иванов",
                                  "Михайлов",    "Николаев", "Владимиров", "Петров",   "Викторов", "Юрьев",
                                  "Васильев",    "Евгеньев", "Олегов",    "Анатольев", "Геннадьев", "Игорев",
                                  "Павлов",      "Борисов",  "Валерьев",  "Вячеславов"};

// The name of a company buyer is a prefix, a root and a suffix run together, as in "Строй" +
// "инвест" + "-Самара". 20 * 15 * 6 make 1800 combinations, doubled by the two legal forms, while
// planParties() makes at most 1500 such companies, so repeats are usually solved by another draw.
const char* kOrgPrefixes[] = {"Строй", "Агро", "Транс", "Тех",  "Энерго", "Пром",  "Нефте", "Лес",   "Хлеб", "Медиа",
                              "Инвест", "Газ",  "Вод",   "Мед",  "Фарм",   "Электро", "Тепло", "Волга", "Кама", "Жигули"};
const char* kOrgRoots[] = {"инвест", "групп",  "сервис", "снаб",   "торг",   "ресурс", "комплект", "пром",
                           "строй",  "логистика", "трейд", "холдинг", "проект", "монтаж", "маркет"};
const char* kOrgSuffixes[] = {"", "-Самара", "-Тольятти", " Плюс", "-М", " Регион"};
// Joined with kSupplierKinds: 14 * 6 = 84 combinations in two legal forms, against at most 40
// suppliers in a run.
const char* kSupplierRoots[] = {"Волга", "Кама",   "Самара",  "Жигули",  "Урал",     "Евразия", "Восток",
                                "Запад", "Приволжье", "Авангард", "Статус", "Меридиан", "Альянс", "Магистраль"};
const char* kSupplierKinds[] = {"-Моторс", " Автотрейд", "-Дистрибуция", " Автоцентр", "-Автоимпорт", " Логистик"};

// The last three digits of the BIK enter the control key of the accounts held at the bank, see
// settlementAccount().
struct RawBank {
  const char* name;
  const char* bik;
  const char* ks;
};

const RawBank kBanks[] = {
    {"Поволжский банк ПАО Сбербанк", "043601607", "30101810200000000607"},
    {"Банк ВТБ (ПАО)", "044525187", "30101810700000000187"},
    {"АО \"Альфа-Банк\"", "044525593", "30101810200000000593"},
    {"АО \"Райффайзенбанк\"", "044525700", "30101810200000000700"},
    {"ПАО \"Промсвязьбанк\"", "044525555", "30101810400000000555"},
};

const char* kCarComments[] = {"Царапина на заднем бампере",  "Клиент просил позвонить перед выдачей",
                              "Скидка согласована с директором", "Демонстрационный автомобиль",
                              "Ожидает установки доп. оборудования", "Сколы на капоте, устранены"};

// Twelve letters; freshSeries() indexes them from 0 to 11 by fixed bounds, so the length and those
// bounds belong together.
const char* kPlateLetters = "АВЕКМНОРСТУХ";

// ---------------------------------------------------------------------------------------
// Texts built the way the counterparty window builds them.

QString joinNonEmpty(std::initializer_list<QString> parts, const QString& sep) {
  // Parts that are empty or blank are left out together with their separator. Moscow has an empty
  // region here, so its address starts with the city and not with a stray comma.
  QStringList out;
  for (const QString& p : parts)
    if (!p.trimmed().isEmpty()) out << p.trimmed();
  return out.join(sep);
}

// Longer texts keep 254 characters and end in an exclamation mark, 255 in all, so a cut text can
// be told from one that fits exactly.
QString cut255(const QString& s) { return s.size() > 255 ? s.left(254) + u'!' : s; }

// Gives, for example, "36 15 123456 выдан ... 20.03.2015 г.". The series comes with its inner
// space already in it. An invalid date leaves out the date together with its "г.".
QString identityDocText(const QString& ser, const QString& no, const QString& giv, const QDate& date) {
  QString s = ser.trimmed() + u' ' + no.trimmed() + u(" выдан ") + giv.trimmed();
  if (date.isValid()) s += u' ' + date.toString(QStringLiteral("dd.MM.yyyy")) + u(" г.");
  return s;
}

QString bankRequisitesText(const QString& inn, const QString& kpp, const QString& rs, const QString& ks,
                           const QString& bik, const QString& bank) {
  // Each filled part adds "label value, ", so the text ends in a comma and a space until it is
  // tidied. Empty values are skipped: a sole trader has no KPP and gets none in the text.
  QString s;
  const std::pair<const char*, const QString*> parts[] = {
      {"ИНН: ", &inn}, {"КПП: ", &kpp}, {"РС: ", &rs}, {"КС: ", &ks}, {"БИК: ", &bik}};
  for (const auto& [label, value] : parts)
    if (!value->isEmpty()) s += u(label) + *value + u(", ");
  if (!bank.isEmpty()) {
    // Removes the last ", " so that the bank follows directly: "ИНН: 1, БИК: 2 в банке: X". With
    // no part before it the text is empty, nothing is cut, and the leading space goes in the trim
    // below.
    if (s.size() > 1) s.chop(2);
    s += u(" в банке: ") + bank;
  }
  s = s.trimmed();
  // Needed when no bank is given: the trim has taken the trailing space and left the comma.
  if (s.endsWith(u',')) s.chop(1);
  return s;
}

QString translit(const QString& text) {
  // Built on the first call and shared afterwards. The hard and soft signs map to an empty text,
  // which drops them without treating them as unknown characters.
  static const QHash<QChar, QString> map = [] {
    QHash<QChar, QString> m;
    const char* pairs[][2] = {{"а", "a"}, {"б", "b"},  {"в", "v"},  {"г", "g"},  {"д", "d"},   {"е", "e"},  {"ё", "e"},
                              {"ж", "zh"}, {"з", "z"}, {"и", "i"},  {"й", "y"},  {"к", "k"},   {"л", "l"},  {"м", "m"},
                              {"н", "n"}, {"о", "o"},  {"п", "p"},  {"р", "r"},  {"с", "s"},   {"т", "t"},  {"у", "u"},
                              {"ф", "f"}, {"х", "kh"}, {"ц", "ts"}, {"ч", "ch"}, {"ш", "sh"},  {"щ", "sch"}, {"ъ", ""},
                              {"ы", "y"}, {"ь", ""},   {"э", "e"},  {"ю", "yu"}, {"я", "ya"}};
    for (const auto& p : pairs) m.insert(QString::fromUtf8(p[0]).at(0), QString::fromLatin1(p[1]));
    return m;
  }();
  QString out;
  // The text is lowered first because the map holds small letters alone. ASCII letters, digits and
  // hyphens pass through; spaces, quotes and anything else vanish. "Соловьев" becomes "solovev". A
  // text with nothing usable gives an empty string, which makeOrg() checks before it builds a mail
  // address.
  for (QChar ch : text.toLower()) {
    auto it = map.find(ch);
    if (it != map.end())
      out += *it;
    else if (ch.isLetterOrNumber() && ch.unicode() < 128)
      out += ch;
    else if (ch == u'-')
      out += ch;
  }
  return out;
}

// Expects nine digits and appends the control digit: the weighted sum modulo 11, with a remainder
// of 10 written as 0. For "770000000" the sum is 7 * 2 + 7 * 4 = 42, 42 % 11 = 9, and the result
// is "7700000009".
QString withCheck10(const QString& nine) {  // organisation INN
  static const int w[] = {2, 4, 10, 3, 5, 9, 4, 6, 8};
  int s = 0;
  for (int i = 0; i < 9; ++i) s += (nine[i].unicode() - u'0') * w[i];
  return nine + QChar(u'0' + s % 11 % 10);
}

// Expects ten digits and appends two control digits. For "6300000000" the first sum is 6 * 7 + 3 *
// 2 = 48, which leaves 4. The second is 6 * 3 + 3 * 7 + 4 * 8 = 71, which leaves 5, so the result
// is "630000000045".
QString withCheck12(const QString& ten) {  // personal INN
  static const int w1[] = {7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
  static const int w2[] = {3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
  int s = 0;
  for (int i = 0; i < 10; ++i) s += (ten[i].unicode() - u'0') * w1[i];
  QString eleven = ten + QChar(u'0' + s % 11 % 10);
  s = 0;
  // The second sum covers the first control digit too, so the two cannot be worked out in the
  // other order.
  for (int i = 0; i < 11; ++i) s += (eleven[i].unicode() - u'0') * w2[i];
  return eleven + QChar(u'0' + s % 11 % 10);
}

QString withModCheck(const QString& body, int mod) {  // OGRN (11) and OGRNIP (13)
  // The bodies have 12 and 14 digits, which fit a 64-bit integer. The remainder can be 10 or more,
  // and then its last digit is taken: 12 modulo 13 gives the digit 2.
  const qint64 n = body.toLongLong();
  return body + QChar(u'0' + static_cast<int>(n % mod % 10));
}

// A settlement account whose control key matches the bank's BIK.
QString settlementAccount(Rng& rng, const char* head5, const QString& bik) {
  // Twenty digits: five of head, "810", a zero that holds the place of the key, and eleven random
  // ones. The zero must be there while the sum is formed, as the key itself may not count towards
  // it.
  QString acc = QString::fromLatin1(head5) + QStringLiteral("810") + u'0' + rng.digits(11);
  // The key covers the bank as well as the account, so the same account digits at another bank
  // usually need another key.
  const QString all = bik.right(3) + acc;
  static const int w[] = {7, 1, 3};
  int s = 0;
  for (int i = 0; i < all.size(); ++i) s += (all[i].unicode() - u'0') * w[i % 3] % 10;
  // The key sits at place 11 of the joined number, where the weight is 3, and must bring the sum
  // to a multiple of 10. Three times the sum does that, as s + 3 * 3s = 10s. For a sum ending in 7
  // the key is 1, and 7 + 3 * 1 = 10.
  acc[8] = QChar(u'0' + (s % 10) * 3 % 10);
  return acc;
}

QChar vinYearCode(int year) {
  // Thirty codes without I, O, Q, U, Z and 0. 2019 is index 9 and gives K; 2020 gives L.
  static const char* codes = "ABCDEFGHJKLMNPRSTVWXY123456789";  // 2010 .. 2039
  if (year >= 2010 && year < 2040) return QChar::fromLatin1(codes[year - 2010]);
  // These years use their last digit, so 2005 gives 5. Years outside both ranges fall through to
  // Y.
  if (year >= 2001 && year <= 2009) return QChar(u'0' + (year - 2000));
  return QChar(u'Y');
}

// Expects a VIN of 17 characters and returns what belongs at index 8. That place has weight 0, so
// the placeholder that makeVin() puts there does not affect the sum. The remainder modulo 11 is
// written as a digit, and 10 as X.
QChar vinCheckDigit(const QString& vin) {
  static const int weights[] = {8, 7, 6, 5, 4, 3, 2, 10, 0, 9, 8, 7, 6, 5, 4, 3, 2};
  // The two tables run in parallel, letter to value. A character found in neither the digits nor
  // the letters counts as 0.
  auto value = [](QChar c) -> int {
    const char ch = c.toLatin1();
    if (ch >= '0' && ch <= '9') return ch - '0';
    static const char* letters = "ABCDEFGHJKLMNPRSTUVWXYZ";
    static const int values[] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 7, 9, 2, 3, 4, 5, 6, 7, 8, 9};
    for (int i = 0; letters[i]; ++i)
      if (letters[i] == ch) return values[i];
    return 0;
  };
  int s = 0;
  for (int i = 0; i < 17; ++i) s += value(vin[i]) * weights[i];
  const int r = s % 11;
  return r == 10 ? QChar(u'X') : QChar(u'0' + r);
}

// ---------------------------------------------------------------------------------------
// Writing

// Ids come from GET_ID in blocks: one round trip per block, and the generator stays above
// every id handed out even when a later batch fails.
class IdPool {
 public:
  // No id is fetched yet: next_ starts above last_, so the first take() draws a block.
  IdPool(db::Connection& c, int block) : c_(c), block_(block) {}
  int take() {
    if (next_ > last_) draw();
    return static_cast<int>(next_++);
  }

 private:
  // GEN_ID raises the generator by the whole block and returns its new value, which is the last id
  // of the block. If it returns 25000 for a block of 10000, the ids 15001 to 25000 belong to this
  // pool. Ids left over at the end of a run are never used, so gaps in the numbering are normal.
  void draw() {
    last_ = c_.scalar(QStringLiteral("SELECT GEN_ID(GET_ID, %1) FROM RDB$DATABASE").arg(block_)).toLongLong();
    next_ = last_ - block_ + 1;
  }
  db::Connection& c_;
  int block_;
  qint64 next_ = 1;
  qint64 last_ = 0;
};

// Explicit transactions of a bounded size.
class Batch {
 public:
  // A limit of zero or less turns automatic commits off by raising the limit to the largest int;
  // the rows then wait for an explicit commit().
  Batch(db::Connection& c, int every) : c_(c), every_(every > 0 ? every : std::numeric_limits<int>::max()) {}
  // Called after each commit that really took place, with the transaction already released, so the
  // callback finds none open here.
  std::function<void()> onCommit;

  void row() {
    if (!tr_) tr_ = std::make_unique<db::Transaction>(c_);
    if (++pending_ >= every_) commit();
  }
  void commit() {
    // Nothing open means nothing to do, and onCommit is not called. Phases may therefore commit at
    // their end without asking whether anything was written.
    if (!tr_) return;
    tr_->commit();
    tr_.reset();
    pending_ = 0;
    if (onCommit) onCommit();
  }

 private:
  db::Connection& c_;
  int every_;
  int pending_ = 0;
  std::unique_ptr<db::Transaction> tr_;
};

// One prepared INSERT per table, reused for every row; unset columns go in as their default
// (NULL unless setDefault says otherwise). Columns with one value for every row of the writer
// are written into the statement as literals: each parameter costs the layer a conversion on
// every row.
class TableWriter {
 public:
  // The columns fix the order of all the parallel lists; positions_ maps a name to its place in
  // them. The statement is not built here but at the first write(), which leaves time to set
  // constants.
  TableWriter(db::Connection& c, Batch& batch, const QString& table, const QStringList& columns)
      : q_(c),
        batch_(batch),
        table_(table),
        columns_(columns),
        literals_(columns.size()),
        defaults_(columns.size()),
        values_(columns.size()) {
    for (qsizetype i = 0; i < columns.size(); ++i) positions_.insert(columns[i], i);
  }

  // The literal goes into the SQL text as it stands, so texts have to arrive quoted, as SqlStr()
  // delivers them. An empty literal means "not a constant": a column that is constantly an empty
  // text needs two quotes. Once the statement exists a change could not reach it, hence the
  // exception.
  void setConstant(const QString& column, const QString& literal) {
    if (prepared_) throw std::logic_error("constants must be set before the first row");
    literals_[index(column)] = literal;
  }
  // Also sets the value of the row being prepared, so the default holds from the first row on.
  // Called in the middle of a row, it would overwrite a value already set for that column.
  void setDefault(const QString& column, const QVariant& v) {
    defaults_[index(column)] = v;
    values_[index(column)] = v;
  }
  // Holds for the next write() and is then forgotten. Setting a constant column throws, because
  // the value would otherwise be dropped without a sign: the statement has no parameter for it.
  void set(const QString& column, const QVariant& v) {
    const qsizetype i = index(column);
    if (!literals_[i].isEmpty()) throw std::logic_error(("column " + column + " is a constant").toStdString());
    values_[i] = v;
  }

  void write() {
    if (!prepared_) prepare();
    batch_.row();  // opens the transaction before the statement runs in it
    for (qsizetype i = 0; i < columns_.size(); ++i)
      if (literals_[i].isEmpty()) q_.setParam(columns_[i], values_[i]);
    q_.execute();
    // Goes back to the defaults so that nothing carries over. Without this a car in stock would
    // inherit the buyer and sale date of the sold car written before it. If execute() throws, the
    // values stay and the row is not counted.
    values_ = defaults_;
    ++written_;
  }

  const QString& table() const { return table_; }
  qint64 written() const { return written_; }

 private:
  // For columns ID and NAME of SKLAD, with no constants, this builds INSERT INTO SKLAD (ID,NAME)
  // VALUES (:ID,:NAME). Parameters carry the name of their column, which is how write() addresses
  // them.
  void prepare() {
    QStringList values;
    for (qsizetype i = 0; i < columns_.size(); ++i)
      values << (literals_[i].isEmpty() ? u':' + columns_[i] : literals_[i]);
    q_.setSql(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table_, columns_.join(u','), values.join(u',')));
    prepared_ = true;
  }

  // A column name that is not in the writer's list is a programming error and throws with the
  // table's name, so a typing mistake cannot leave a column quietly empty.
  qsizetype index(const QString& column) const {
    const auto it = positions_.constFind(column);
    if (it == positions_.cend())
      throw std::logic_error(("no column " + column + " in the writer of " + table_).toStdString());
    return *it;
  }

  db::Query q_;
  Batch& batch_;
  QString table_;
  QStringList columns_;
  QHash<QString, qsizetype> positions_;
  // An empty entry marks a column that is sent as a parameter.
  std::vector<QString> literals_;
  std::vector<QVariant> defaults_;
  std::vector<QVariant> values_;
  bool prepared_ = false;
  qint64 written_ = 0;
};

// Lets the column lists be written as one readable literal: white space is dropped and the rest
// split at the commas, so "ID, NAME" gives ID and NAME.
QStringList cols(const char* list) { return QString::fromLatin1(list).simplified().remove(u' ').split(u','); }

// An invalid date, the state of a default QDate, becomes an empty variant and so NULL in the
// database.
QVariant dateOrNull(const QDate& d) { return d.isValid() ? QVariant(d) : QVariant(); }

// ---------------------------------------------------------------------------------------
// The data set in memory before it is written

struct Model {
  // Points into kModels, which lives as long as the program.
  const RawModel* raw;
  QString marka, model, markaModel, itemType, bodyType, category, firm, country, exportCountry;
  QString engineModel, enginePower, engineVol, engineType, engineFeed, plEngine, drive, ecoClass;
  QString ptsSeries, ptsOrg, ptsOrgAddr, apprN, apprGiv, complectN, engineNoPrefix;
  QString vinPrefix;  // what precedes the check digit or the year code
  // Two parallel lists indexed by Car::trim.
  QStringList trimNames, trimComplect;
  QDate apprDate;
  // Indexes into parties_, filled by planParties(), at least one and at most three for each model.
  std::vector<int> suppliers;  // parties that deliver this model
  // The last numbers given out. Each is raised before it is used, so the starting value itself
  // does not appear on a car.
  qint64 vinSerial = 0, engineSerial = 0, ptsSerial = 0;
};

// A counterparty of any kind. Others refer to it by its index in parties_ and never by pointer
// while the list is still growing. Which fields are filled depends on the type: passport data for
// persons and sole traders, bank data for organisations and sole traders.
struct Party {
  // Zero until writeParties() gives it out; a party taken over from the database has its id from
  // the start.
  int id = 0;
  int type = 0;  // P_TYPE: 0 organisation, 1 sole trader, 2 private person
  QString name, nameG, nameA;
  int parent = -1;  // index of the organisation a representative acts for
  // 0 for a man, 1 for a woman, -1 when not set. It reaches the database for private persons
  // alone.
  int sex = -1;
  QDate birthday, passDate;
  QString birthPlace, passSer, passNo, passGiv;
  QString postal, region, city, addr;
  QString phone, email, mailGroup;
  QString inn, kpp, okpo, rs, ks, bik, bank;
  QString gosRegN, gosRegGiv;
  QDate gosRegDate;
  QString licIpNo;
  QString director, directorG, bookkeeper, post, postG, postA;
  int discType = 0;
  QString discCardNo;
  // The codes as writeCars() treats them: 0 paid on arrival, 1 paid after payWaitDays, 2 paid out
  // when the car finds a buyer, 3 left unpaid. -1 means no default, and the columns then stay
  // NULL.
  int payType = -1;  // a supplier's default settlement
  int payWaitDays = 0;
  QString comment;
  std::vector<int> proxies;  // representatives (indexes)
  int attorneyNo = 0;        // the number of a representative's power of attorney
  bool existing = false;     // found in the database, not written again
};

struct Group {  // a sale or a reservation: the cars share SALE_ID, buyer and date
  // 1 for a sale, 3 for a reservation; the same codes as Car::place.
  int place = 1;
  int saleId = 0;
  QDate date;
  // Set for reservations; a sale leaves it invalid.
  QDateTime reserveTo;
  // Indexes into parties_, with -1 for none. The buyer and the seller are set for each group by
  // planParties(); a representative may be missing.
  int buyer = -1, buyerProxy = -1, seller = -1, sellerProxy = -1;
  int worker = 0, advert = 0;
  bool wholesale = false, credit = false;
  int payKind = 0;  // 0 all paid at once, 1 credit, 2 instalments, 3 nothing yet
  // Indexes into cars_, the reverse of Car::group. Both directions have to be kept in step when
  // groups_ is sorted.
  std::vector<int> cars;
};

struct Car {
  int id = 0;
  // 0 in stock, 1 sold, 2 on order, 3 reserved, 4 in the catalogue. Much of writeCars() hangs on
  // this: a catalogue entry has no VIN, supplier or warehouse, and a car on order has no vehicle
  // passport yet.
  int place = 0;
  // Indexes into models_, the three trims of the model and kColors.
  int model = 0, trim = 0, color = 0;
  // -1 for cars that are neither sold nor reserved.
  int group = -1;
  QDate inDate;
  bool commission = false;
  int supplier = -1;  // index of the supplier or committent
  // Numbers of the blanks used for this car. planBlanks() sets them before the car's row is
  // written; empty ones leave their columns NULL.
  QString propDocN, transitN;
};

struct Blank {
  QString number;
  QString type;
  // 0 spare, 1 used for a car, 2 spoiled. A spoiled or spare blank has no use date.
  int status = 0;
  QDate useDate;
  QString invoiceN;
  QDate invoiceDate;
  double price = 0;
};

// Rounds to the nearest multiple, halves away from zero: 1234567 with step 1000 gives 1235000. The
// result is an int, so the value must stay within its range; the prices and mileages here do.
int roundTo(double v, int step) { return static_cast<int>(std::llround(v / step)) * step; }

// Holds the whole plan and the means to write it. The member functions work on this shared state
// and are meant to run once, in the order set by run(); a second run() on the same object would
// add to lists that are already filled.
class Generator {
 public:
  // The options are kept by reference and must outlive the generator, as they do inside
  // generate().
  Generator(db::Connection& c, const GenOptions& o)
      : c_(c), o_(o), rng_(o.seed), ids_(c, 10000), batch_(c, o.commitEvery) {
    today_ = o.today;
    // Business goes back at least one year, even when zero or fewer years are asked for, so the
    // date range is never empty.
    start_ = today_.addYears(-std::max(1, o.years));
  }

  // The order follows the data. The settings come first because prices need the tax rates and
  // currencies. Models precede the directories built from them. Rates precede the cars priced with
  // them. Cars are planned before parties, since each sale needs a buyer, but parties are written
  // first, since a car row stores their ids.
  GenSummary run() {
    QElapsedTimer timer;
    timer.start();
    readDatabase();
    // Set after the reading phase, which commits nothing. Each commit then reports the rows
    // written so far.
    batch_.onCommit = [this] { reportProgress(); };
    prepareModels();
    writeDirectories();
    writeRates();
    planCars();
    planParties();
    writeParties();
    writeCars();
    writeBlanks();
    updateCounters();
    // Sends what is still open after the last phase; without it the rows since the previous commit
    // would not be stored.
    batch_.commit();
    GenSummary s;
    // Several writers can serve one table: MAINBASE has one for each model in use. Their counts
    // are joined here so the summary names each table once.
    for (const auto& w : writers_) {
      auto it = std::find_if(s.rows.begin(), s.rows.end(), [&](const auto& r) { return r.first == w->table(); });
      if (it == s.rows.end())
        s.rows.emplace_back(w->table(), w->written());
      else
        it->second += w->written();
    }
    s.rows.emplace_back(QStringLiteral("COUNTERS"), countersUpdated_);
    s.seconds = timer.nsecsElapsed() / 1e9;
    return s;
  }

 private:
  // ---- what the database already holds

  void readDatabase() {
    // Any other structure version stops the run here, before a single row is written. The column
    // lists below are fixed in the source and fit this structure.
    const QVariant version = c_.scalar(QStringLiteral("SELECT FIRST 1 DB_VERSION FROM OPTIONS"));
    if (version.toInt() != 42)
      throw std::runtime_error(
          QStringLiteral("Структура базы данных версии %1, а нужна версия 42").arg(version.toString()).toStdString());
    db::Query q(c_);
    q.setSql(QStringLiteral("SELECT FIRST 1 NDS, NSP, TRANSIT_PERIOD, IN_CALC_NDS, SALE_CALC_NDS FROM OPTIONS"));
    q.open();
    // A setting that is NULL falls back to a usual value. The two flags further down become 1 for
    // exactly 1 and 0 for everything else, NULL included.
    nds_ = q.value(0).isNull() ? 20 : q.value(0).toDouble();
    nsp_ = q.value(1).isNull() ? 0 : q.value(1).toDouble();
    transitPeriod_ = q.value(2).isNull() ? 20 : q.value(2).toInt();
    inCalcNds_ = q.value(3).toInt() == 1 ? 1 : 0;
    saleCalcNds_ = q.value(4).toInt() == 1 ? 1 : 0;
    const QVariant nat =
        c_.scalar(QStringLiteral("SELECT FIRST 1 ID FROM DIR_CURR WHERE IS_DEFAULT=1 ORDER BY ID"));
    // Without a currency marked as default, 810 is taken for the national one.
    national_ = nat.isNull() ? 810 : nat.toInt();
    // A foreign currency is used when the directory knows it and it is not the national one. For
    // one left out here no rates are made, and writeCars() prices the models concerned in the
    // national currency.
    for (int cur : {840, 978})
      if (cur != national_ &&
          c_.scalar(QStringLiteral("SELECT COUNT(*) FROM DIR_CURR WHERE ID=%1").arg(cur)).toInt() > 0)
        foreign_.push_back(cur);
    // Sales are credited to the users who can log in; the data set creates none of its own.
    q.setSql(QStringLiteral("SELECT ID FROM WORKERS WHERE IS_ENABLED = 1 ORDER BY ID"));
    q.open();
    for (q.first(); !q.eof(); q.next()) workers_.push_back(q.value(0).toInt());
    // The first five characters are the series, such as "63 АВ". freshSeries() builds series of
    // the same length and avoids those found here, so a second run does not repeat the numbers of
    // the first.
    q.setSql(QStringLiteral("SELECT DISTINCT SUBSTRING(NUMBER FROM 1 FOR 5) FROM STRICTDOCS"));
    q.open();
    for (q.first(); !q.eof(); q.next()) usedSeries_.insert(q.value(0).toString());
    // Names of organisations and sole traders, so that new companies do not repeat one from the
    // database. Private persons may share a name.
    q.setSql(QStringLiteral("SELECT NAME FROM CONTRAGENTS WHERE P_TYPE < 2"));
    q.open();
    for (q.first(); !q.eof(); q.next()) usedOrgNames_.insert(q.value(0).toString());
  }

  // A random user, or 0 when none can log in; in that case no random number is spent.
  int worker() { return workers_.empty() ? 0 : workers_[static_cast<std::size_t>(rng_.range(0, int(workers_.size()) - 1))]; }

  // The next free serial after those of earlier runs, so that numbers stay unique.
  qint64 serialAfter(const QString& expr, const QString& column, const QString& prefix, qint64 fallback) {
    db::Query q(c_);
    // The expression and the column are put into the SQL text and must come from the code; the
    // prefix is passed as a parameter. MAX compares texts, which agrees with the order of the
    // numbers as long as these are padded to one width.
    q.setSql(QStringLiteral("SELECT MAX(%1) FROM MAINBASE WHERE %2 STARTING WITH :P").arg(expr, column));
    q.setParam(QStringLiteral("P"), prefix);
    q.open();
    bool ok = false;
    const QString top = q.value(0).toString();
    QString digits;
    // Reads the digits at the end: "63 ОХ 123456" gives 123456, and 123457 is returned. The loop
    // stops at the space, which keeps the region number out.
    for (qsizetype i = top.size() - 1; i >= 0 && top[i].isDigit(); --i) digits.prepend(top[i]);
    const qint64 n = digits.toLongLong(&ok);
    // With no matching row the text is empty, the conversion fails and the fallback is used.
    return ok ? n + 1 : fallback;
  }

  // Turns the raw table into the form the later phases use and finds where each model's serial
  // numbers go on. It also copies the weights of models, colours and cities into vectors, as
  // weighted() expects them.
  void prepareModels() {
    int index = 0;
    for (const RawModel& r : kModels) {
      Model m;
      m.raw = &r;
      m.marka = u(r.marka);
      m.model = u(r.model);
      m.markaModel = m.marka + u' ' + m.model;
      m.itemType = u(r.itemType);
      m.bodyType = u(r.bodyType);
      m.category = u(r.category);
      m.firm = u(r.firm);
      m.country = u(r.country);
      m.exportCountry = u(r.exportCountry);
      m.engineModel = u(r.engineModel);
      m.enginePower = u(r.enginePower);
      m.engineVol = u(r.engineVol);
      m.engineType = u(r.engineType);
      m.engineFeed = u(r.engineFeed);
      // The engine line of the price list, for example "11186, 1596 см3, 64 (87) кВт (л.с.),
      // бензиновый". It stays empty for the trailer.
      if (!m.engineModel.isEmpty())
        m.plEngine = m.engineModel + u(", ") + m.engineVol + u(" см3, ") + m.enginePower + u(" кВт (л.с.), ") +
                     m.engineType;
      m.drive = u(r.drive);
      m.ecoClass = u(r.ecoClass);
      m.ptsSeries = u(r.ptsSeries);
      m.ptsOrg = u(r.ptsOrg);
      m.ptsOrgAddr = u(r.ptsOrgAddr);
      m.apprN = u(r.apprN);
      m.apprGiv = u(r.apprGiv);
      m.complectN = u(r.complectN);
      m.engineNoPrefix = u(r.engineNoPrefix);
      m.vinPrefix = QString::fromLatin1(r.wmi) + QString::fromLatin1(r.vds);
      // Spreads the approval dates by row: row 13 gets month 1 + 13 % 12 = 2 and day 10 + 13 = 23.
      // The day grows with the table, so from row 22 on it would pass 31 and the date would become
      // invalid.
      m.apprDate = QDate(start_.year() - 1, 1 + index % 12, 10 + index);
      for (const RawTrim& t : r.trims) {
        m.trimNames << u(t.name);
        QStringList items;
        // Trailers carry none of the car equipment, so their lists stay empty whatever the level.
        if (m.itemType == u("Автомобили"))
          for (int i = 0; i < kCheckListByLevel[t.level]; ++i) items << u(kCheckList[i]);
        m.trimComplect << items.join(u(", "));
      }
      // Places 12 to 17 of the VIN are the serial. The fallback is an argument and is drawn even
      // when the database supplies the number, so this call takes the same share of random numbers
      // in a filled and in an empty database.
      m.vinSerial = serialAfter(QStringLiteral("SUBSTRING(VIN FROM 12 FOR 6)"), QStringLiteral("VIN"), m.vinPrefix,
                                rng_.range(100000, 400000));
      if (!m.engineNoPrefix.isEmpty())
        m.engineSerial = serialAfter(QStringLiteral("ENGINE_N"), QStringLiteral("ENGINE_N"), m.engineNoPrefix,
                                     r.engineNoDigits == 7 ? rng_.range(1000000, 4000000) : rng_.range(100000, 400000));
      // The space after the series belongs to the prefix, so that one series cannot match another
      // that merely starts with the same characters.
      m.ptsSerial = serialAfter(QStringLiteral("PTS"), QStringLiteral("PTS"), m.ptsSeries + u' ',
                                rng_.range(100000, 500000));
      models_.push_back(std::move(m));
      modelWeights_.push_back(r.weight);
      ++index;
    }
    for (const RawColor& c : kColors) colorWeights_.push_back(c.weight);
    for (const RawCity& c : kCities) cityWeights_.push_back(c.weight);
  }

  // ---- directories, only while they are empty

  bool empty(const char* table) {
    // One row is enough for a directory to be left as it is: the user's own entries are never
    // mixed with generated ones.
    return c_.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))).toInt() == 0;
  }

  // Makes a new writer on each call, even for a table that has one. The writers are held by
  // pointer, so the returned reference stays valid while the list grows; carWriters_ and
  // paymentsWriter_ rely on that.
  TableWriter& writer(const QString& table, const char* columns) {
    writers_.push_back(std::make_unique<TableWriter>(c_, batch_, table, cols(columns)));
    return *writers_.back();
  }

  // Fills each directory that is empty and then reads back the warehouses and advertising sources.
  // The later phases use the ids read back, so they work the same with directories made here and
  // with the user's own.
  void writeDirectories() {
    if (empty("SKLAD")) {
      auto& w = writer(QStringLiteral("SKLAD"), "ID, NAME, IS_ENABLED, IS_DEFAULT");
      int i = 0;
      for (const char* name : kWarehouses) {
        w.set(QStringLiteral("ID"), ids_.take());
        w.set(QStringLiteral("NAME"), u(name));
        w.set(QStringLiteral("IS_ENABLED"), 1);
        // The first entry alone is the default.
        w.set(QStringLiteral("IS_DEFAULT"), i++ == 0 ? 1 : 0);
        w.write();
      }
    }
    if (empty("ADVERTS")) {
      auto& w = writer(QStringLiteral("ADVERTS"), "ID, NAME, IS_ENABLED, IS_DEFAULT");
      int i = 0;
      for (const char* name : kAdverts) {
        w.set(QStringLiteral("ID"), ids_.take());
        w.set(QStringLiteral("NAME"), u(name));
        w.set(QStringLiteral("IS_ENABLED"), 1);
        w.set(QStringLiteral("IS_DEFAULT"), i++ == 0 ? 1 : 0);
        w.write();
      }
    }
    if (empty("DIR_COLORS")) {
      auto& w = writer(QStringLiteral("DIR_COLORS"), "ID, CODE, NAME, DESCRIPTION");
      for (const RawColor& c : kColors) {
        w.set(QStringLiteral("ID"), ids_.take());
        w.set(QStringLiteral("CODE"), u(c.code));
        w.set(QStringLiteral("NAME"), u(c.name));
        w.set(QStringLiteral("DESCRIPTION"), u(c.desc));
        w.write();
      }
    }
    if (empty("COMPLECT")) {
      auto& w = writer(QStringLiteral("COMPLECT"), "ID, NAME");
      for (const char* name : kCheckList) {
        w.set(QStringLiteral("ID"), ids_.take());
        w.set(QStringLiteral("NAME"), u(name));
        w.write();
      }
    }
    if (empty("DIR_COMPLECT")) {
      auto& w = writer(QStringLiteral("DIR_COMPLECT"), "ID, NAME, GROUP_NAME, PRICE, COMMENT");
      // Stores an empty text instead of NULL where no comment is given.
      w.setDefault(QStringLiteral("COMMENT"), QString());
      for (const RawEquipment& e : kEquipment) {
        w.set(QStringLiteral("ID"), ids_.take());
        w.set(QStringLiteral("NAME"), u(e.name));
        w.set(QStringLiteral("GROUP_NAME"), u(e.group));
        w.set(QStringLiteral("PRICE"), double(e.price));
        w.write();
      }
    }
    if (empty("DIR_CHARGES")) {
      auto& w = writer(QStringLiteral("DIR_CHARGES"), "ID, NAME, AMOUNT, IS_DAILY, IS_AUTO, COMMENT");
      for (const RawCharge& ch : kCharges) {
        w.set(QStringLiteral("ID"), ids_.take());
        w.set(QStringLiteral("NAME"), u(ch.name));
        w.set(QStringLiteral("AMOUNT"), double(ch.amount));
        w.set(QStringLiteral("IS_DAILY"), ch.daily ? 1 : 0);
        w.set(QStringLiteral("IS_AUTO"), 0);
        w.set(QStringLiteral("COMMENT"), u(ch.comment));
        w.write();
      }
    }
    if (empty("ENGINE")) {
      auto& w = writer(QStringLiteral("ENGINE"), "ID, MODEL, FEED, CYLINDERS, VALVES, POWER, VOLUME, FUELTYPE, PL_ENGINE");
      QSet<QString> seen;
      for (const Model& m : models_) {
        // Models can share an engine: the Rio and the Solaris both have G4FG. It is written once,
        // with the data of the model that comes first.
        if (m.engineModel.isEmpty() || seen.contains(m.engineModel)) continue;
        seen.insert(m.engineModel);
        w.set(QStringLiteral("ID"), ids_.take());
        w.set(QStringLiteral("MODEL"), m.engineModel);
        w.set(QStringLiteral("FEED"), m.engineFeed);
        w.set(QStringLiteral("CYLINDERS"), QString::number(m.raw->cyl));
        w.set(QStringLiteral("VALVES"), QString::number(m.raw->valves));
        w.set(QStringLiteral("POWER"), m.enginePower);
        w.set(QStringLiteral("VOLUME"), m.engineVol);
        w.set(QStringLiteral("FUELTYPE"), m.engineType);
        w.set(QStringLiteral("PL_ENGINE"), m.plEngine);
        w.write();
      }
    }
    if (empty("DIR_CAR")) {
      auto& w = writer(QStringLiteral("DIR_CAR"),
                       "ID, MARKA, MODEL, MARKA_MODEL, MAKE_VER, COMPLECT_N, COMPLECT, COUNTRY, FIRM, FULL_MASS, "
                       "FREE_MASS, CATEGORY, DRIVE, TRANSM_TYPE, BODY_TYPE, APPR_N, APPR_DATE, APPR_GIV, "
                       "EXTERNAL_LINK, ECO_CLASS");
      // One row for each model and trim, 14 * 3 = 42 in all.
      for (const Model& m : models_)
        for (int t = 0; t < 3; ++t) {
          w.set(QStringLiteral("ID"), ids_.take());
          w.set(QStringLiteral("MARKA"), m.marka);
          w.set(QStringLiteral("MODEL"), m.model);
          w.set(QStringLiteral("MARKA_MODEL"), m.markaModel);
          w.set(QStringLiteral("MAKE_VER"), m.trimNames[t]);
          w.set(QStringLiteral("COMPLECT_N"), m.complectN);
          w.set(QStringLiteral("COMPLECT"), m.trimComplect[t]);
          w.set(QStringLiteral("COUNTRY"), m.country);
          w.set(QStringLiteral("FIRM"), m.firm);
          w.set(QStringLiteral("FULL_MASS"), m.raw->fullMass);
          w.set(QStringLiteral("FREE_MASS"), m.raw->freeMass);
          w.set(QStringLiteral("CATEGORY"), m.category);
          w.set(QStringLiteral("DRIVE"), m.drive);
          w.set(QStringLiteral("TRANSM_TYPE"), u(m.raw->trims[t].transm));
          w.set(QStringLiteral("BODY_TYPE"), m.bodyType);
          w.set(QStringLiteral("APPR_N"), m.apprN);
          w.set(QStringLiteral("APPR_DATE"), m.apprDate);
          w.set(QStringLiteral("APPR_GIV"), m.apprGiv);
          w.set(QStringLiteral("EXTERNAL_LINK"), QString());
          w.set(QStringLiteral("ECO_CLASS"), m.ecoClass);
          w.write();
        }
    }
    // Ends the transaction of the directories before their ids are selected below.
    batch_.commit();
    db::Query q(c_);
    // The default warehouse comes first in the list, and the weights set further down favour that
    // place.
    q.setSql(QStringLiteral("SELECT ID FROM SKLAD WHERE IS_ENABLED=1 ORDER BY IS_DEFAULT DESC, ID"));
    q.open();
    for (q.first(); !q.eof(); q.next()) storages_.push_back(q.value(0).toInt());
    q.setSql(QStringLiteral("SELECT ID FROM ADVERTS WHERE IS_ENABLED=1 ORDER BY ID"));
    q.open();
    for (q.first(); !q.eof(); q.next()) adverts_.push_back(q.value(0).toInt());
    // Weights go by position in the order of the ids, which is the order of kAdverts when the
    // directory was written by this run.
    for (std::size_t i = 0; i < adverts_.size(); ++i)
      advertWeights_.push_back(i < std::size(kAdvertWeights) ? kAdvertWeights[i] : 5);
    // Keeps the weights usable without any warehouse; writeCars() then leaves STORAGE_ID at 0.
    // With three warehouses the weights 6, 2, 2 send 60 per cent of the cars to the default one.
    if (storages_.empty()) storageWeights_.push_back(1);
    for (std::size_t i = 0; i < storages_.size(); ++i) storageWeights_.push_back(i == 0 ? 6 : 2);
  }

  // ---- exchange rates: one row a day for each foreign currency, kept with those stored

  void writeRates() {
    TableWriter& w = writer(QStringLiteral("CR"), "IN_ID, OUT_ID, RATE_DATE, RATE, CB_RATE");
    // The walk has a generator of its own, derived from the seed. The number of currencies and
    // days then has no influence on the random numbers that plan the cars and parties.
    Rng walk(o_.seed ^ 0x5EEDCAFEull);
    for (int cur : foreign_) {
      std::map<QDate, double> stored;
      // Rates already in the database for this period take precedence over the walk, so prices
      // agree with what the user sees there.
      db::Query q(c_);
      q.setSql(QStringLiteral(
          "SELECT RATE_DATE, RATE FROM CR WHERE IN_ID=:C AND OUT_ID=:N AND RATE_DATE BETWEEN :D1 AND :D2"));
      q.setParam(QStringLiteral("C"), cur);
      q.setParam(QStringLiteral("N"), national_);
      q.setParam(QStringLiteral("D1"), start_);
      q.setParam(QStringLiteral("D2"), today_);
      q.open();
      for (q.first(); !q.eof(); q.next())
        if (!q.value(1).isNull()) stored[q.value(0).toDateTime().date()] = q.value(1).toDouble();
      // A walk inside a band the rouble has really moved in; the euro a little dearer.
      const double lo = cur == 978 ? 66 : 58, hi = cur == 978 ? 115 : 105;
      double rate = cur == 978 ? 72 : 64;
      auto& table = rates_[cur];
      for (QDate d = start_; d <= today_; d = d.addDays(1)) {
        // A daily step of up to 0.6 per cent either way. Within 4 units of an edge a drift of 0.2
        // per cent pushes back: for the dollar, upwards below 62 and downwards above 101. The
        // drift steers and does not clamp, so the band is not a hard limit.
        rate *= 1 + walk.uniform(-0.006, 0.006) + (rate < lo + 4 ? 0.002 : rate > hi - 4 ? -0.002 : 0);
        // The rounded value is stored while the walk goes on from the exact one.
        const double r = std::round(rate * 10000) / 10000;
        // A day with a stored rate is taken over and not written again. The step above has been
        // made all the same, so the walk on later days does not depend on which days were stored.
        auto it = stored.find(d);
        if (it != stored.end()) {
          table[d] = it->second;
          continue;
        }
        table[d] = r;
        w.set(QStringLiteral("IN_ID"), cur);
        w.set(QStringLiteral("OUT_ID"), national_);
        w.set(QStringLiteral("RATE_DATE"), d);
        w.set(QStringLiteral("RATE"), r);
        w.set(QStringLiteral("CB_RATE"), r);
        w.write();
      }
    }
  }

  // Units of the national currency for one unit of cur. Days outside the period use the rate of
  // its first or last day. A currency without a table gives 1.
  double rateOn(int cur, const QDate& d) {
    if (cur == national_) return 1;
    const auto& table = rates_[cur];
    auto it = table.find(std::clamp(d, start_, today_));
    return it == table.end() ? 1 : it->second;
  }

  // ---- the cars' places, dates, sales and models

  void planCars() {
    const int n = std::max(0, o_.cars);
    // Years of business: most cars are sold; the rest wait in stock, on order, reserved or
    // stand in the catalogue.
    const double shares[5] = {0.20, 0.68, 0.07, 0.03, 0.02};  // by PLACE_ID
    int counts[5];
    int assigned = 0;
    for (int p = 0; p < 5; ++p) {
      // Each place gets its share cut to a whole number, and at least one car once there are five.
      // For ten cars this gives 2, 6, 1, 1, 1, which is 11.
      counts[p] = static_cast<int>(n * shares[p]);
      if (n >= 5) counts[p] = std::max(1, counts[p]);
      assigned += counts[p];
    }
    // Sales take up the difference in either direction: with ten cars they drop from 6 to 5. With
    // fewer than five cars the other places get none and all cars are sales.
    counts[1] += n - assigned;  // at least one sale remains even when five cars fill every folder
    const int span = static_cast<int>(start_.daysTo(today_));

    // Adds a group and its cars with the links in both directions. The group is appended after its
    // cars, so the current size of groups_ is the index it will get.
    auto addGroup = [&](int place, int size, const QDate& date) {
      Group g;
      g.place = place;
      g.date = date;
      for (int i = 0; i < size; ++i) {
        Car car;
        car.place = place;
        car.group = static_cast<int>(groups_.size());
        g.cars.push_back(static_cast<int>(cars_.size()));
        cars_.push_back(car);
      }
      groups_.push_back(std::move(g));
    };
    // Sales: the business grew, so recent days see more of them.
    for (int left = counts[1]; left > 0;) {
      const double r = rng_.real();
      // 92 per cent of the sales are single cars, 5 per cent pairs, 2 per cent three to five cars
      // and 1 per cent six to ten. The last sale is cut to the cars that are left, so the total is
      // met exactly.
      int size = r < 0.92 ? 1 : r < 0.97 ? 2 : r < 0.99 ? rng_.range(3, 5) : rng_.range(6, 10);
      size = std::min(size, left);
      left -= size;
      // The square root moves dates towards today: half of the draws lie above 0.5, and so half of
      // the sales fall into the last 29 per cent of the span. The first ten days stay free so that
      // the cars can arrive before they are sold.
      addGroup(1, size, start_.addDays(10 + static_cast<int>((span - 10) * std::sqrt(rng_.real()))));
    }
    // Sorted while sales are the only groups. Reservations are appended afterwards, so the sales
    // stay at the front in date order, and planBlanks() numbers its blanks by that order.
    std::stable_sort(groups_.begin(), groups_.end(), [](const Group& a, const Group& b) { return a.date < b.date; });
    // Sorting moved the groups, so the index each car holds has to be set again; otherwise cars
    // would point to someone else's sale.
    for (std::size_t gi = 0; gi < groups_.size(); ++gi)
      for (int ci : groups_[gi].cars) cars_[static_cast<std::size_t>(ci)].group = static_cast<int>(gi);
    // Reservations are recent, at most 14 days old, and one in twenty is for two cars.
    for (int left = counts[3]; left > 0;) {
      const int size = std::min(left, rng_.chance(0.95) ? 1 : 2);
      left -= size;
      addGroup(3, size, today_.addDays(-rng_.range(0, 14)));
    }
    for (int p : {0, 2, 4})
      for (int i = 0; i < counts[p]; ++i) {
        Car car;
        car.place = p;
        cars_.push_back(car);
      }

    for (Group& g : groups_) {
      const int sameModel = rng_.weighted(modelWeights_);
      for (int ci : g.cars) {
        Car& car = cars_[static_cast<std::size_t>(ci)];
        // In a group of several cars each has a 70 per cent chance of the common model and
        // otherwise draws its own, so fleets look alike without being uniform.
        car.model = g.cars.size() > 1 && rng_.chance(0.7) ? sameModel : rng_.weighted(modelWeights_);
        // Arrives at least two days before the sale, 37 on average before rounding and limits, and
        // not before the business began.
        car.inDate = std::max(start_, g.date.addDays(-(2 + rng_.expDays(35, 300))));
      }
      // The arrival date set above is replaced for reservations: such a car may have come in on
      // the very day it was reserved.
      if (g.place == 3) {
        g.reserveTo = db::makeDateTime(g.date.addDays(rng_.range(3, 10)), QTime(rng_.chance(0.5) ? 12 : 18, 0));
        // A reservation comes on a car that already stood in stock.
        for (int ci : g.cars) {
          Car& car = cars_[static_cast<std::size_t>(ci)];
          car.inDate = std::max(start_, g.date.addDays(-rng_.expDays(40, 300)));
        }
      }
    }
    for (Car& car : cars_) {
      // Cars in a group have their model and date already.
      if (car.group >= 0) continue;
      car.model = rng_.weighted(modelWeights_);
      switch (car.place) {
        case 0:
          // Cars in stock have waited 50 days on average, at most 400; those on order were entered
          // in the last 75 days, and catalogue entries at any time.
          car.inDate = std::max(start_, today_.addDays(-rng_.expDays(50, 400)));
          break;
        case 2:
          car.inDate = today_.addDays(-rng_.range(0, 75));
          break;
        default:
          car.inDate = start_.addDays(rng_.range(0, span));
          break;
      }
    }
    for (Car& car : cars_) {
      car.trim = rng_.weighted({40, 40, 20});
      car.color = rng_.weighted(colorWeights_);
      // Cars on order and in the catalogue cannot be on commission, as a committent brings the car
      // along. updateCounters() counts on this when it subtracts commission cars from arrivals.
      car.commission = car.place != 2 && car.place != 4 && rng_.chance(0.06);
    }
    // Ids follow the order in which the cars came into the register.
    std::vector<int> order(cars_.size());
    // Sorts a list of indexes and not the cars, because the groups refer to cars by their place in
    // cars_. The stable sort keeps cars of the same day in a fixed order.
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
      return cars_[static_cast<std::size_t>(a)].inDate < cars_[static_cast<std::size_t>(b)].inDate;
    });
    idOrder_ = order;
  }

  // ---- counterparties

  QString personalAddress() {
    const QString street = u(rng_.pick(kStreets));
    // 85 in 100 addresses have a flat number; the rest are houses.
    return street + u(", д. ") + QString::number(rng_.range(1, 120)) +
           (rng_.chance(0.85) ? u(", кв. ") + QString::number(rng_.range(1, 240)) : QString());
  }

  QString postalCode(const RawCity& city) {
    // Fills up to six digits whatever the length of the prefix: "44535" takes one more digit,
    // Moscow's "1" takes five.
    const QString head = QString::fromLatin1(city.postal);
    return head + rng_.digits(6 - static_cast<int>(head.size()));
  }

  QString phone(const RawCity& city, bool mobile) {
    if (mobile)
      return u("+7 (9") + rng_.digits(2) + u(") ") + rng_.digits(3) + u'-' + rng_.digits(2) + u'-' + rng_.digits(2);
    const QString code = QString::fromLatin1(city.phoneCode);
    // Area code and local number make ten digits together. A code of 3 digits leaves 7, written
    // 123-45-67; 4 leave 6, written 12-34-56; 5 leave 5, written 1-23-45.
    const int local = 10 - static_cast<int>(code.size());
    const QString d = rng_.digits(local);
    QString formatted = local == 7 ? d.left(3) + u'-' + d.mid(3, 2) + u'-' + d.mid(5)
                        : local == 6 ? d.left(2) + u'-' + d.mid(2, 2) + u'-' + d.mid(4)
                                     : d.left(1) + u'-' + d.mid(1, 2) + u'-' + d.mid(3);
    return u("+7 (") + code + u(") ") + formatted;
  }

  const RawCity& pickCity(bool local) {
    // Local means one of the first two cities with equal chance. Otherwise all cities take part by
    // weight, those two included.
    if (local) return kCities[rng_.range(0, 1)];
    return kCities[static_cast<std::size_t>(rng_.weighted(cityWeights_))];
  }

  void setAddress(Party& p, const RawCity& city, const QString& addr) {
    p.postal = postalCode(city);
    p.region = u(city.region);
    p.city = u(city.city);
    p.addr = addr;
  }

  // Returns the index, which stays valid for good. A reference into parties_ does not survive this
  // call, since the vector may move, so callers look the party up again afterwards.
  int addParty(Party p) {
    parties_.push_back(std::move(p));
    return static_cast<int>(parties_.size()) - 1;
  }

  // A private person; their names in the three cases the documents need.
  Party makePerson(const RawCity& city) {
    Party p;
    p.type = 2;
    // 0 is a man; 62 of 100 persons are men.
    p.sex = rng_.chance(0.62) ? 0 : 1;
    const QString surname = u(rng_.pick(kSurnames));
    const QString stem = u(rng_.pick(kPatronymicStems));
    // From "Иванов", "Сергей" and the stem "Петров" come "Иванов Сергей Петрович" and "Иванова
    // Сергея Петровича"; a woman with "Елена" is "Иванова Елена Петровна", "Ивановой Елены
    // Петровны" and "Иванову Елену Петровну".
    if (p.sex == 0) {
      const NameForms& n = rng_.pick(kMaleNames);
      p.name = surname + u' ' + u(n.nom) + u' ' + stem + u("ич");
      p.nameG = surname + u("а ") + u(n.gen) + u' ' + stem + u("ича");
      p.nameA = surname + u("а ") + u(n.acc) + u' ' + stem + u("ича");
    } else {
      const NameForms& n = rng_.pick(kFemaleNames);
      p.name = surname + u("а ") + u(n.nom) + u' ' + stem + u("на");
      p.nameG = surname + u("ой ") + u(n.gen) + u' ' + stem + u("ны");
      p.nameA = surname + u("у ") + u(n.acc) + u' ' + stem + u("ну");
    }
    // Passports are changed at 20 and at 45.
    const int age = rng_.range(20, 75);
    // Going back up to 364 more days keeps the age in full years exactly as drawn.
    p.birthday = today_.addYears(-age).addDays(-rng_.range(0, 364));
    p.birthPlace = u("г. ") + u(rng_.chance(0.7) ? city.city : kCities[rng_.range(0, 11)].city);
    // The passport dates from 5 to 60 days after the last of the two birthdays that has passed.
    // Someone who has just turned 20 or 45 could get a date in the future, and the next line moves
    // it into the past month.
    QDate issued = p.birthday.addYears(age >= 45 ? 45 : 20).addDays(rng_.range(5, 60));
    if (issued > today_) issued = today_.addDays(-rng_.range(1, 30));
    p.passDate = issued;
    // The series is the region and the last two digits of the year of issue: "36 15" for Samara in
    // 2015.
    p.passSer = QString::fromLatin1(city.passRegion) + u' ' + QString::number(issued.year() % 100).rightJustified(2, u'0');
    p.passNo = rng_.digits(6);
    // The issuing authority depends on the date of issue, so the two agree on the document.
    p.passGiv = issued.year() >= 2017 ? u("ГУ МВД России по ") + u(city.regionDat)
                                      : u("Отделом УФМС России по ") + u(city.regionDat) + u(" в г. ") + u(city.city);
    setAddress(p, city, personalAddress());
    p.phone = phone(city, true);
    if (rng_.chance(0.35)) {
      // The surname, with the feminine ending for a woman, and the year of birth, as in
      // "ivanova85@...".
      p.email = translit(surname) + (p.sex == 0 ? QString() : QStringLiteral("a")) +
                QString::number(p.birthday.year() % 100) + u'@' +
                rng_.pick(std::array<QString, 4>{QStringLiteral("mail.ru"), QStringLiteral("yandex.ru"),
                                                 QStringLiteral("gmail.com"), QStringLiteral("bk.ru")});
      if (rng_.chance(0.5)) p.mailGroup = u("общая");
    }
    // A quarter of private persons give a tax number; the first two digits follow their region.
    if (rng_.chance(0.25)) p.inn = withCheck12(QString::fromLatin1(city.taxRegion) + rng_.digits(8));
    return p;
  }

  QString orgName(const QString& form, const QString& core) {
    // The quotes are needed further on: makeOrg() takes the text between them for the mail
    // address.
    return form + u(" \"") + core + u'"';
  }

  // An organisation with its requisites; the name is taken as given.
  Party makeOrg(const QString& name, const RawCity& city) {
    Party p;
    p.type = 0;
    // Company names are not declined, so all three cases hold the same text.
    p.name = p.nameG = p.nameA = name;
    const QString tax = QString::fromLatin1(city.taxRegion);
    // Two digits of region, two of office and five random ones make the nine that withCheck10()
    // expects.
    p.inn = withCheck10(tax + QString::number(rng_.range(10, 30)) + rng_.digits(5));
    // Region and office are shared with the INN, followed by a fixed ending: nine digits.
    p.kpp = p.inn.left(4) + QStringLiteral("01001");
    p.okpo = rng_.digits(8);
    const RawBank& b = rng_.pick(kBanks);
    p.bank = u(b.name);
    p.bik = QString::fromLatin1(b.bik);
    p.ks = QString::fromLatin1(b.ks);
    p.rs = settlementAccount(rng_, "40702", p.bik);
    // At least one year back and less than one year forward again, so a company is registered
    // before the dealership's first day.
    p.gosRegDate = start_.addYears(-rng_.range(1, 15)).addDays(rng_.range(0, 364));
    // A leading 1, two digits of the year, two of the region and seven random ones make twelve, to
    // which the check digit is added. The year is the one of gosRegDate, so the date has to be
    // drawn first.
    p.gosRegN = withModCheck(u'1' + QString::number(p.gosRegDate.year() % 100).rightJustified(2, u'0') + tax +
                                 rng_.digits(7),
                             11);
    p.gosRegGiv = u("Межрайонная ИФНС России № ") + QString::number(rng_.range(2, 23)) + u(" по ") + u(city.regionDat);
    setAddress(p, city, u(rng_.pick(kStreets)) + u(", д. ") + QString::number(rng_.range(1, 150)) +
                            (rng_.chance(0.5) ? u(", оф. ") + QString::number(rng_.range(1, 400)) : QString()));
    p.phone = phone(city, false);
    // A person made for the name alone, in two cases; it is not added to parties_. The bookkeeper
    // is made the same way.
    Party head = makePerson(city);
    p.director = head.name;
    p.directorG = head.nameG;
    p.post = u("Генеральный директор");
    p.postG = p.postA = u("Генерального директора");
    p.bookkeeper = makePerson(city).name;
    QString site = translit(name.section(u'"', 1, 1)).replace(u' ', u'-');
    // No mail address is made when the name has no quoted part that can be transliterated.
    if (!site.isEmpty() && rng_.chance(0.7)) {
      p.email = QStringLiteral("info@") + site + QStringLiteral(".ru");
      p.mailGroup = u("общая");
    }
    return p;
  }

  Party makeSoleTrader(const RawCity& city) {
    // Starts as a private person and keeps the passport and address, then receives the
    // registration and bank data of a business.
    Party p = makePerson(city);
    p.type = 1;
    // The plain name is saved as the signatory before "ИП" is put in front of it; in the other
    // order the prefix would appear in the signatures too.
    p.director = p.name;
    p.directorG = p.nameG;
    p.post = u("Индивидуальный предприниматель");
    p.postG = p.postA = u("Индивидуального предпринимателя");
    p.name = u("ИП ") + p.name;
    p.nameG = u("ИП ") + p.nameG;
    p.nameA = u("ИП ") + p.nameA;
    // Replaces what makePerson() may have set: a sole trader has a tax number in each case, with
    // the 12 digits of a person.
    p.inn = withCheck12(QString::fromLatin1(city.taxRegion) + rng_.digits(8));
    p.okpo = rng_.digits(10);
    const RawBank& b = rng_.pick(kBanks);
    p.bank = u(b.name);
    p.bik = QString::fromLatin1(b.bik);
    p.ks = QString::fromLatin1(b.ks);
    p.rs = settlementAccount(rng_, "40802", p.bik);
    p.gosRegDate = start_.addYears(-rng_.range(0, 10)).addDays(rng_.range(0, 364));
    // A leading 3, two digits of the year, two of the region and nine random ones make fourteen;
    // the check digit is taken modulo 13.
    p.gosRegN = withModCheck(u'3' + QString::number(p.gosRegDate.year() % 100).rightJustified(2, u'0') +
                                 QString::fromLatin1(city.taxRegion) + rng_.digits(9),
                             13);
    p.licIpNo = QString::fromLatin1(city.taxRegion) + u' ' + rng_.digits(9);
    p.gosRegGiv = u("Межрайонная ИФНС России № ") + QString::number(rng_.range(2, 23)) + u(" по ") + u(city.regionDat);
    return p;
  }

  // A representative is a private person tied to an organisation in both directions: parent here,
  // proxies on the other side. Returns the index of the new party.
  int addProxy(int org, const QString& post) {
    const RawCity& city = pickCity(true);
    Party p = makePerson(city);
    p.parent = org;
    p.post = post;
    p.attorneyNo = rng_.range(1, 99);
    const int idx = addParty(std::move(p));
    // Looked up after addParty(), which may have moved the whole list.
    parties_[static_cast<std::size_t>(org)].proxies.push_back(idx);
    return idx;
  }

  QString attorney(int proxy, const QDate& near) {
    const Party& p = parties_[static_cast<std::size_t>(proxy)];
    // Powers of attorney are renewed every January.
    const QDate issued(near.year(), 1, 9 + p.attorneyNo % 10);
    return u("доверенности № ") + QString::number(p.attorneyNo) + u(" от ") +
           std::min(issued, near).toString(QStringLiteral("dd.MM.yyyy"));
  }

  // Calls make() until it delivers a name that neither the database nor this run has used. After
  // 50 misses it adds the number of known names to one more draw. That keeps the loop finite when
  // the combinations run short.
  QString uniqueOrgName(const std::function<QString()>& make) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      const QString name = make();
      if (!usedOrgNames_.contains(name)) {
        usedOrgNames_.insert(name);
        return name;
      }
    }
    QString name = make() + u(" № ") + QString::number(usedOrgNames_.size());
    usedOrgNames_.insert(name);
    return name;
  }

  // Creates the parties in the order in which they depend on each other: own companies, suppliers,
  // the suppliers of each model, a buyer for each group, and last the committents, some of whom
  // are earlier buyers.
  void planParties() {
    const int n = static_cast<int>(cars_.size());
    // The dealership's own companies sell; an earlier run's are taken again.
    const char* sellerNames[] = {"ООО \"Автоцентр Жигули\"", "ООО \"Жигули Моторс\""};
    for (const char* sn : sellerNames) {
      const QString name = u(sn);
      db::Query q(c_);
      q.setSql(QStringLiteral("SELECT FIRST 1 ID FROM CONTRAGENTS WHERE NAME=:N AND P_TYPE=0 ORDER BY ID"));
      q.setParam(QStringLiteral("N"), name);
      q.open();
      // Already in the database: just the id, the name and the representatives are needed. The
      // existing flag keeps writeParties() from inserting them again.
      if (!q.isEmpty()) {
        Party p;
        p.existing = true;
        p.id = q.value(0).toInt();
        p.name = name;
        const int idx = addParty(std::move(p));
        q.setSql(QStringLiteral("SELECT ID FROM CONTRAGENTS WHERE PARENT_ID=:P AND P_TYPE=2 ORDER BY ID"));
        q.setParam(QStringLiteral("P"), parties_[static_cast<std::size_t>(idx)].id);
        q.open();
        for (q.first(); !q.eof(); q.next()) {
          // The name stays empty, as cars refer to a representative by id and by the number of the
          // power of attorney.
          Party proxy;
          proxy.existing = true;
          proxy.id = q.value(0).toInt();
          proxy.parent = idx;
          proxy.attorneyNo = rng_.range(1, 99);
          const int pi = addParty(std::move(proxy));
          parties_[static_cast<std::size_t>(idx)].proxies.push_back(pi);
        }
        sellers_.push_back(idx);
      } else {
        usedOrgNames_.insert(name);
        Party p = makeOrg(name, kCities[0]);
        p.comment = u("собственное юридическое лицо");
        const int idx = addParty(std::move(p));
        sellers_.push_back(idx);
      }
      const int idx = sellers_.back();
      // Brings each own company up to four representatives. For a company found in the database
      // with fewer, new ones are added under its existing id.
      for (int k = static_cast<int>(parties_[static_cast<std::size_t>(idx)].proxies.size()); k < 4; ++k)
        addProxy(idx, u("менеджер отдела продаж"));
    }

    // Suppliers: importers and distributors, each with its usual settlement.
    const int supplierCount = std::clamp(n / 2500, 4, 40);
    for (int i = 0; i < supplierCount; ++i) {
      const QString name = uniqueOrgName([this] {
        return orgName(u(rng_.chance(0.7) ? "ООО" : "АО"),
                       u(rng_.pick(kSupplierRoots)) + u(rng_.pick(kSupplierKinds)));
      });
      Party p = makeOrg(name, pickCity(false));
      const double r = rng_.real();
      // Half are paid on arrival, 30 per cent after a delay, 17 per cent when the car is sold and
      // 3 per cent not at all. Only the second kind has a number of days.
      p.payType = r < 0.5 ? 0 : r < 0.8 ? 1 : r < 0.97 ? 2 : 3;
      p.payWaitDays = p.payType == 1 ? rng_.pick(std::array<int, 4>{14, 30, 45, 60}) : 0;
      const int idx = addParty(std::move(p));
      suppliers_.push_back(idx);
      const int proxies = rng_.range(0, 2);
      for (int k = 0; k < proxies; ++k) addProxy(idx, u("менеджер по логистике"));
    }
    for (Model& m : models_) {
      const int k = rng_.range(1, std::min(3, supplierCount));
      // Draws until k different suppliers are found. It ends because k is never above the number
      // of suppliers.
      while (static_cast<int>(m.suppliers.size()) < k) {
        const int s = suppliers_[static_cast<std::size_t>(rng_.range(0, supplierCount - 1))];
        if (std::find(m.suppliers.begin(), m.suppliers.end(), s) == m.suppliers.end()) m.suppliers.push_back(s);
      }
    }

    // Buyers: mostly private persons, some companies that return for their fleets.
    std::vector<int> privateBuyers, orgBuyers;
    // The largest number of company buyers: 30000 cars give 500, with limits of 3 and 1500. Beyond
    // it, companies buy again.
    const int orgPool = std::clamp(n / 60, 3, 1500);
    for (std::size_t gi = 0; gi < groups_.size(); ++gi) {
      Group& g = groups_[gi];
      const bool many = g.cars.size() > 1;
      const double r = rng_.real();
      // 0 is an organisation, 1 a sole trader, 2 a private person. Groups of several cars go to
      // businesses alone, four in five of them to organisations; single cars go to private persons
      // in 88 of 100 cases.
      const int kind = many ? (r < 0.8 ? 0 : 1) : (r < 0.88 ? 2 : r < 0.95 ? 0 : 1);
      if (kind == 0) {
        // The first company sale must create a company, as there is none to choose from; later
        // ones do so in 30 per cent of cases until the pool is full.
        if (static_cast<int>(orgBuyers.size()) < orgPool && (orgBuyers.empty() || rng_.chance(0.3))) {
          const QString name = uniqueOrgName([this] {
            return orgName(u(rng_.chance(0.85) ? "ООО" : "АО"),
                           u(rng_.pick(kOrgPrefixes)) + u(rng_.pick(kOrgRoots)) + u(rng_.pick(kOrgSuffixes)));
          });
          Party p = makeOrg(name, pickCity(rng_.chance(0.7)));
          if (rng_.chance(0.3)) p.comment = u("корпоративный клиент");
          const int idx = addParty(std::move(p));
          orgBuyers.push_back(idx);
          for (int k = rng_.range(0, 2); k > 0; --k) addProxy(idx, u(rng_.chance(0.5) ? "водитель" : "экспедитор"));
        }
        // Drawn from the whole pool even when a company was just added, so that one may have to
        // wait for its first purchase.
        g.buyer = orgBuyers[static_cast<std::size_t>(rng_.range(0, static_cast<int>(orgBuyers.size()) - 1))];
        const auto& px = parties_[static_cast<std::size_t>(g.buyer)].proxies;
        if (!px.empty() && rng_.chance(0.7)) g.buyerProxy = px[static_cast<std::size_t>(rng_.range(0, int(px.size()) - 1))];
        // Three cars or more always count as wholesale for a company, fewer in 15 per cent of
        // cases.
        g.wholesale = g.cars.size() >= 3 || rng_.chance(0.15);
      } else if (kind == 1) {
        g.buyer = addParty(makeSoleTrader(pickCity(rng_.chance(0.7))));
        g.wholesale = g.cars.size() >= 3;
      } else if (!privateBuyers.empty() && rng_.chance(0.08)) {
        g.buyer = privateBuyers[static_cast<std::size_t>(rng_.range(0, int(privateBuyers.size()) - 1))];
      } else {
        Party p = makePerson(pickCity(rng_.chance(0.75)));
        if (rng_.chance(0.05)) {
          p.discType = rng_.range(1, 3);
          p.discCardNo = u("ДК-") + rng_.digits(6);
        }
        if (rng_.chance(0.03)) p.comment = u("постоянный клиент");
        g.buyer = addParty(std::move(p));
        privateBuyers.push_back(g.buyer);
      }
      g.seller = sellers_[rng_.chance(0.7) ? 0 : 1];
      const auto& sp = parties_[static_cast<std::size_t>(g.seller)].proxies;
      if (!sp.empty() && rng_.chance(0.9)) g.sellerProxy = sp[static_cast<std::size_t>(rng_.range(0, int(sp.size()) - 1))];
      g.worker = worker();
      // 0 when there is no advertising source to choose from.
      g.advert = adverts_.empty() ? 0 : adverts_[static_cast<std::size_t>(rng_.weighted(advertWeights_))];
      const int buyerType = parties_[static_cast<std::size_t>(g.buyer)].type;
      const double pr = rng_.real();
      // A reservation has at most a prepayment, and that for a single car. Credit is given to
      // private persons buying one car, in 16 of 100 cases; the others pay at once, in parts or
      // not yet.
      if (g.place == 3)
        g.payKind = g.cars.size() == 1 && pr < 0.7 ? 2 : 3;
      else if (buyerType == 2 && !many)
        g.payKind = pr < 0.78 ? 0 : pr < 0.94 ? 1 : pr < 0.97 ? 2 : 3;
      else
        g.payKind = pr < 0.8 ? 0 : pr < 0.95 ? 2 : 3;
      g.credit = g.payKind == 1;
    }

    // Committents bring their own cars; a fifth of them bought here before.
    for (Car& car : cars_) {
      if (car.commission) {
        if (!privateBuyers.empty() && rng_.chance(0.2))
          car.supplier = privateBuyers[static_cast<std::size_t>(rng_.range(0, int(privateBuyers.size()) - 1))];
        else
          car.supplier = addParty(makePerson(pickCity(rng_.chance(0.8))));
      } else if (car.place != 4) {
        // Catalogue entries are left out by the condition above and keep -1. A dealer car comes
        // from one of the suppliers of its model.
        const auto& s = models_[static_cast<std::size_t>(car.model)].suppliers;
        car.supplier = s[static_cast<std::size_t>(rng_.range(0, static_cast<int>(s.size()) - 1))];
      }
    }
  }

  void writeParties() {
    // Writes the new parties. The long list includes columns that stay empty here, because the
    // counterparty window stores empty texts there and not NULL.
    TableWriter& w = writer(
        QStringLiteral("CONTRAGENTS"),
        "ID, P_TYPE, NAME, NAME_G, NAME_A, PARENT_ID, IS_ENABLED, EDITUSER, COMMENT, SEX, BIRTHDAY, BIRTH_PLACE, "
        "PASSP_SER, PASSP_NO, PASSP_GIV, PASSP_GIV_DATE, PASSPORT, COUNTRY, POSTAL_INDEX, REGION, CITY, ADDR, "
        "REAL_COUNTRY, REAL_POSTAL_INDEX, REAL_REGION, REAL_CITY, REAL_ADDR, FULL_ADDR, REAL_FULL_ADDR, PHONE, EMAIL, "
        "MAIL_GROUP, INN, KPP, OKPO, OKONH, RS, KS, BIK, IN_BANK, DETAILS, MFO, NDS_CERT_NO, REG_CERT_NO, ID_CODE, "
        "LIC_NO, LIC_GIV, LIC_IP_NO, PS_CERT_NO, GOS_REG_N, GOS_REG_DATE, GOS_REG_GIV, DIRECTOR, DIRECTOR_G, "
        "BOOKKEEPER, POST, POST_G, POST_A, DISC_TYPE, DISC_CARD_NO, PAY_TYPE, PAY_WAIT_DAYS");
    // The counterparty window stores an empty text wherever a text is not filled in.
    for (const char* text : {"COMMENT", "BIRTH_PLACE", "PASSP_SER", "PASSP_NO", "PASSP_GIV", "PASSPORT", "LIC_IP_NO",
                             "GOS_REG_N", "GOS_REG_GIV", "DIRECTOR", "DIRECTOR_G", "BOOKKEEPER", "POST", "POST_G",
                             "POST_A", "DISC_CARD_NO", "EMAIL", "MAIL_GROUP", "INN", "KPP", "OKPO", "RS", "KS", "BIK",
                             "IN_BANK", "DETAILS"})
      w.setDefault(QString::fromLatin1(text), QString());
    for (const char* text :
         {"OKONH", "MFO", "NDS_CERT_NO", "REG_CERT_NO", "ID_CODE", "LIC_NO", "LIC_GIV", "PS_CERT_NO"})
      w.setConstant(QString::fromLatin1(text), QStringLiteral("''"));
    // SqlStr() supplies the quotes that a literal needs.
    w.setConstant(QStringLiteral("COUNTRY"), SqlStr(u("Россия")));
    w.setConstant(QStringLiteral("REAL_COUNTRY"), SqlStr(u("Россия")));
    w.setConstant(QStringLiteral("IS_ENABLED"), QStringLiteral("1"));
    // Ids are given out in a pass of their own, so the id of a parent is known when the row of its
    // representative is written.
    for (Party& p : parties_) {
      if (p.existing) continue;
      p.id = ids_.take();
    }
    for (const Party& p : parties_) {
      if (p.existing) continue;
      w.set(QStringLiteral("ID"), p.id);
      w.set(QStringLiteral("P_TYPE"), p.type);
      w.set(QStringLiteral("NAME"), p.name);
      w.set(QStringLiteral("NAME_G"), p.nameG);
      w.set(QStringLiteral("NAME_A"), p.nameA);
      // 0 stands for no parent.
      w.set(QStringLiteral("PARENT_ID"), p.parent >= 0 ? parties_[static_cast<std::size_t>(p.parent)].id : 0);
      w.set(QStringLiteral("EDITUSER"), worker());
      w.set(QStringLiteral("COMMENT"), p.comment);
      // Sex and birthday are written for private persons alone, although a sole trader was made
      // from a person and has them in memory. Passport fields go to both, the combined PASSPORT
      // text again to private persons alone.
      if (p.type == 2) {
        w.set(QStringLiteral("SEX"), p.sex);
        w.set(QStringLiteral("BIRTHDAY"), dateOrNull(p.birthday));
        w.set(QStringLiteral("BIRTH_PLACE"), p.birthPlace);
      }
      if (p.type >= 1) {
        w.set(QStringLiteral("PASSP_SER"), p.passSer);
        w.set(QStringLiteral("PASSP_NO"), p.passNo);
        w.set(QStringLiteral("PASSP_GIV"), p.passGiv);
        w.set(QStringLiteral("PASSP_GIV_DATE"), dateOrNull(p.passDate));
        if (p.type == 2)
          w.set(QStringLiteral("PASSPORT"), cut255(identityDocText(p.passSer, p.passNo, p.passGiv, p.passDate)));
      }
      // Legal and actual address are the same for generated parties, so one text serves both.
      const QString full = cut255(joinNonEmpty({p.region, p.city, p.addr}, QStringLiteral(", ")));
      w.set(QStringLiteral("POSTAL_INDEX"), p.postal);
      w.set(QStringLiteral("REGION"), p.region);
      w.set(QStringLiteral("CITY"), p.city);
      w.set(QStringLiteral("ADDR"), p.addr);
      w.set(QStringLiteral("REAL_POSTAL_INDEX"), p.postal);
      w.set(QStringLiteral("REAL_REGION"), p.region);
      w.set(QStringLiteral("REAL_CITY"), p.city);
      w.set(QStringLiteral("REAL_ADDR"), p.addr);
      w.set(QStringLiteral("FULL_ADDR"), full);
      w.set(QStringLiteral("REAL_FULL_ADDR"), full);
      w.set(QStringLiteral("PHONE"), p.phone);
      w.set(QStringLiteral("EMAIL"), p.email);
      w.set(QStringLiteral("MAIL_GROUP"), p.mailGroup);
      w.set(QStringLiteral("INN"), p.inn);
      w.set(QStringLiteral("KPP"), p.kpp);
      w.set(QStringLiteral("OKPO"), p.okpo);
      w.set(QStringLiteral("RS"), p.rs);
      w.set(QStringLiteral("KS"), p.ks);
      w.set(QStringLiteral("BIK"), p.bik);
      w.set(QStringLiteral("IN_BANK"), p.bank);
      if (p.type < 2)
        w.set(QStringLiteral("DETAILS"), cut255(bankRequisitesText(p.inn, p.kpp, p.rs, p.ks, p.bik, p.bank)));
      w.set(QStringLiteral("LIC_IP_NO"), p.licIpNo);
      w.set(QStringLiteral("GOS_REG_N"), p.gosRegN);
      w.set(QStringLiteral("GOS_REG_DATE"), dateOrNull(p.gosRegDate));
      w.set(QStringLiteral("GOS_REG_GIV"), p.gosRegGiv);
      w.set(QStringLiteral("DIRECTOR"), p.director);
      w.set(QStringLiteral("DIRECTOR_G"), p.directorG);
      w.set(QStringLiteral("BOOKKEEPER"), p.bookkeeper);
      w.set(QStringLiteral("POST"), p.post);
      w.set(QStringLiteral("POST_G"), p.postG);
      w.set(QStringLiteral("POST_A"), p.postA);
      w.set(QStringLiteral("DISC_TYPE"), p.discType);
      w.set(QStringLiteral("DISC_CARD_NO"), p.discCardNo);
      // True for suppliers; for all others the two columns keep NULL.
      if (p.payType >= 0) {
        w.set(QStringLiteral("PAY_TYPE"), p.payType);
        w.set(QStringLiteral("PAY_WAIT_DAYS"), p.payWaitDays);
      }
      w.write();
    }
  }

  // ---- cars with their equipment, charges and payments

  const Party& party(int index) const { return parties_[static_cast<std::size_t>(index)]; }
  // -1 becomes 0, the value the tables use for "none".
  int partyId(int index) const { return index >= 0 ? party(index).id : 0; }

  QString makeVin(Model& m, int year) {
    m.vinSerial = m.vinSerial >= 999999 ? 100000 : m.vinSerial + rng_.range(1, 7);
    QString vin = m.vinPrefix;
    // Holds the place of the check digit so that the year, plant and serial land where they
    // belong.
    if (m.raw->checkDigit) vin += u'0';
    vin += vinYearCode(year);
    vin += QChar::fromLatin1(m.raw->plant);
    vin += QString::number(m.vinSerial).rightJustified(6, u'0');
    // Last, because the digit depends on all the other places. Index 8 follows the 3 characters of
    // wmi and the 5 of vds.
    if (m.raw->checkDigit) vin[8] = vinCheckDigit(vin);
    return vin;
  }

  // One writer per model: what the model fixes goes into its statement as literals.
  TableWriter& carWriter(int model) {
    // Made on first use and then reused, so a model without cars gets no statement. The reference
    // into the map stays valid while writer() extends the other list.
    auto& slot = carWriters_[model];
    if (slot) return *slot;
    TableWriter& w = writer(
        QStringLiteral("MAINBASE"),
        "ID, PLACE_ID, SALE_ID, IS_USED, ITEM_TYPE, IN_PRICELIST, IS_WHOLE_SALE, IS_CREDIT, IS_CURR_FIXED, "
        "ADD_CA_PRICE, DO_SYNC, SUPPLIER_ID, P_PROXY_ID, P_REASON, SELLER_ID, S_PROXY_ID, S_REASON, BUYER_ID, "
        "B_PROXY_ID, B_REASON, OWNER, OWNER_ADDR, STORAGE_ID, ADVERT_ID, WORKER_ID, VIN, MARKA, MODEL, MARKA_MODEL, "
        "MAKE_VER, BODY_TYPE, CATEGORY, PROD_YEAR, ENGINE_MODEL, ENGINE_N, ENGINE_POWER, ENGINE_VOL, ENGINE_TYPE, "
        "ENGINE_FEED, ENGINE_CYL, ENGINE_VALVES, PL_ENGINE, CHASSIS_N, BODY_N, FRAME_N, COLOR, COLOR_CODE, "
        "COLOR_DESC, TRANSM_N, TRANSM_TYPE, BRIDGE_N, DRIVE, PLANT_N, PARTS_N, COMPLECT_N, COMPLECT, FIRM, COUNTRY, "
        "EXPORT_COUNTRY, FULL_MASS, FREE_MASS, MILEAGE, ECO_CLASS, EXTERNAL_LINK, SUPPLIER_CAR_ID, COMMENT, PTS, "
        "PTS_GIV_ORG, PTS_GIV_ORG_ADDR, PTS_GIV_DATE, PTS_SPEC_NOTES, APPR_N, APPR_GIV, APPR_DATE, GTD, "
        "CUSTOMS_LIMITS, PSA_N, PSA_DATE, INVOICE_N, INVOICE_DATE, BLADING_N, BLADING_DATE, PROP_DOC_NAME, "
        "PROP_DOC_N, TRANSIT_N, TRANSIT_DATE2, IN_DATE, SALE_DATE, RESERVE_DATE, RESERVE_TO, PAY_TYPE, "
        "PAY_WAIT_DATE, B_PAY_WAIT_DATE, IN_PRICE, IN_PRICE_CURR_ID, IN_PRICE_CURR_RATE, IN_NSP_RATE, IN_NDS_RATE, "
        "IN_CALC_NSP, IN_CALC_NDS, OUT_PRICE, OUT_PRICE_CURR_ID, OUT_PRICE_CURR_RATE, SALE_PRICE, "
        "SALE_PRICE_CURR_ID, SALE_PRICE_CURR_RATE, SALE_NSP_RATE, SALE_NDS_RATE, SALE_CALC_NSP, SALE_CALC_NDS, "
        "DISC_RATE, CA_PRICE_NAT, CHARGES, DAY_CHARGES, PL_COMPLECTAUTO");
    // The car card writes every text of its form, an empty one as an empty string.
    for (const char* text :
         {"P_REASON", "S_REASON", "B_REASON", "OWNER", "OWNER_ADDR", "VIN", "ENGINE_N", "CHASSIS_N", "BODY_N",
          "FRAME_N", "COLOR", "COLOR_CODE", "COLOR_DESC", "SUPPLIER_CAR_ID", "COMMENT", "PTS", "PTS_GIV_ORG",
          "PTS_GIV_ORG_ADDR", "GTD", "CUSTOMS_LIMITS", "INVOICE_N", "BLADING_N"})
      w.setDefault(QString::fromLatin1(text), QString());
    // Flags and references that do not apply are 0 and not NULL: a car in stock has buyer 0 and
    // seller 0.
    for (const char* zero : {"IS_USED", "IN_PRICELIST", "IS_WHOLE_SALE", "IS_CREDIT", "IS_CURR_FIXED", "ADD_CA_PRICE",
                             "IN_CALC_NDS", "SALE_CALC_NDS", "SUPPLIER_ID", "P_PROXY_ID", "SELLER_ID", "S_PROXY_ID",
                             "BUYER_ID", "B_PROXY_ID", "STORAGE_ID", "ADVERT_ID"})
      w.setDefault(QString::fromLatin1(zero), 0);
    const QString empty = QStringLiteral("''");
    for (const char* text : {"TRANSM_N", "BRIDGE_N", "PLANT_N", "PARTS_N", "EXTERNAL_LINK", "PSA_N", "PTS_SPEC_NOTES"})
      w.setConstant(QString::fromLatin1(text), empty);
    w.setConstant(QStringLiteral("PSA_DATE"), QStringLiteral("NULL"));
    for (const char* zero : {"DO_SYNC", "IN_CALC_NSP", "SALE_CALC_NSP"}) w.setConstant(QString::fromLatin1(zero), QStringLiteral("0"));
    // The tax rates are the same for the whole run, so they are literals. The rates of the sale
    // are parameters, since a car that is not sold leaves them NULL.
    w.setConstant(QStringLiteral("IN_NSP_RATE"), SqlFloat(nsp_));
    w.setConstant(QStringLiteral("IN_NDS_RATE"), SqlFloat(nds_));
    const Model& m = models_[static_cast<std::size_t>(model)];
    // These literals are taken when the writer is made, so a later change to the model would not
    // reach the rows. A column listed here must not be set again for a car, because set() throws
    // for constants.
    const std::pair<const char*, QString> fixed[] = {
        {"ITEM_TYPE", SqlStr(m.itemType)},
        {"MARKA", SqlStr(m.marka)},
        {"MODEL", SqlStr(m.model)},
        {"MARKA_MODEL", SqlStr(m.markaModel)},
        {"BODY_TYPE", SqlStr(m.bodyType)},
        {"CATEGORY", SqlStr(m.category)},
        {"FIRM", SqlStr(m.firm)},
        {"COUNTRY", SqlStr(m.country)},
        {"EXPORT_COUNTRY", SqlStr(m.exportCountry)},
        {"ENGINE_MODEL", SqlStr(m.engineModel)},
        {"ENGINE_POWER", SqlStr(m.enginePower)},
        {"ENGINE_VOL", SqlStr(m.engineVol)},
        {"ENGINE_TYPE", SqlStr(m.engineType)},
        {"ENGINE_FEED", SqlStr(m.engineFeed)},
        {"ENGINE_CYL", m.raw->cyl > 0 ? SqlInt(m.raw->cyl) : QStringLiteral("NULL")},
        {"ENGINE_VALVES", m.raw->valves > 0 ? SqlInt(m.raw->valves) : QStringLiteral("NULL")},
        {"PL_ENGINE", SqlStr(m.plEngine)},
        {"DRIVE", SqlStr(m.drive)},
        {"COMPLECT_N", SqlStr(m.complectN)},
        {"FULL_MASS", SqlFloat(m.raw->fullMass)},
        {"FREE_MASS", SqlFloat(m.raw->freeMass)},
        {"ECO_CLASS", SqlStr(m.ecoClass)},
        {"APPR_N", SqlStr(m.apprN)},
        {"APPR_GIV", SqlStr(m.apprGiv)},
        {"APPR_DATE", SqlDate(m.apprDate)},
    };
    for (const auto& [column, literal] : fixed) w.setConstant(QString::fromLatin1(column), literal);
    slot = &w;
    return w;
  }

  // Writes one MAINBASE row for each car, together with its equipment, charges and payments. Those
  // side rows go first, since the car row stores their totals and dates; this is possible because
  // the car ids are given out before the loop.
  void writeCars() {
    TableWriter& eq = writer(QStringLiteral("CAR_COMPLECT"),
                             "ID, CAR_ID, NAME, COMMENT, PARTS_COUNT, PRICE, IS_PRESENT, DO_SYNC, MOD_DATE");
    TableWriter& ch = writer(QStringLiteral("CAR_CHARGES"), "ID, CAR_ID, NAME, AMOUNT, IS_DAILY, COMMENT");
    TableWriter& pay = writer(QStringLiteral("PAYMENTS"),
                              "ID, CAR_ID, CONTRAGENT_ID, PAY_DIR, PAYMENT_DATE, SUMM, CURR_ID, CURR_RATE, IS_PAYED, "
                              "MONEY_TYPE, V_SER, V_NO, V_TYPE, V_DATE_OUT, COMMENT");
    pay.setDefault(QStringLiteral("COMMENT"), QString());
    paymentsWriter_ = &pay;

    for (Group& g : groups_) g.saleId = ids_.take();
    // Ids rise with the arrival date, as in a register kept day by day.
    for (int ci : idOrder_) cars_[static_cast<std::size_t>(ci)].id = ids_.take();
    // Must come before the loop: it puts the numbers of the used blanks on the cars, and the loop
    // writes them.
    planBlanks();

    const QString propDocName = u("справка-счет");
    const QString absent = u("ОТСУТСТВУЕТ");
    int written = 0;
    // In order of arrival, so the serial numbers of a model grow with time as well.
    for (int ci : idOrder_) {
      Car& car = cars_[static_cast<std::size_t>(ci)];
      Model& m = models_[static_cast<std::size_t>(car.model)];
      const RawTrim& trim = m.raw->trims[car.trim];
      const RawColor& color = kColors[car.color];
      Group* g = car.group >= 0 ? &groups_[static_cast<std::size_t>(car.group)] : nullptr;
      const bool catalogue = car.place == 4;
      // Physically present at some time: in stock, sold or reserved. Only these get a vehicle
      // passport, charges and delivery papers.
      const bool arrived = car.place == 0 || car.place == 1 || car.place == 3;
      const bool isCar = m.itemType == u("Автомобили");
      TableWriter& mb = carWriter(car.model);

      mb.set(QStringLiteral("ID"), car.id);
      mb.set(QStringLiteral("PLACE_ID"), car.place);
      mb.set(QStringLiteral("IS_USED"), car.commission ? 1 : 0);
      mb.set(QStringLiteral("MAKE_VER"), m.trimNames[car.trim]);
      mb.set(QStringLiteral("TRANSM_TYPE"), u(trim.transm));
      mb.set(QStringLiteral("COMPLECT"), m.trimComplect[car.trim]);
      mb.set(QStringLiteral("IN_DATE"), car.inDate);

      // Year, numbers and papers of the vehicle itself.
      int year = car.inDate.year() - (car.inDate.month() <= 3 && rng_.chance(0.4) ? 1 : 0);
      double mileage = 0;
      if (car.commission) {
        // A commission car is 1 to 10 years old and has run 8000 to 25000 km a year: 3 years at
        // 15000 give 45000.
        year = car.inDate.year() - rng_.range(1, 10);
        mileage = roundTo(rng_.uniform(8000, 25000) * (car.inDate.year() - year), 100);
      }
      mb.set(QStringLiteral("PROD_YEAR"), year);
      mb.set(QStringLiteral("MILEAGE"), mileage);
      QString vin;
      // Each car that arrived has a VIN, and so do 60 per cent of those on order. The others on
      // order get a colour alone, and catalogue entries nothing.
      if (arrived || (car.place == 2 && rng_.chance(0.6))) {
        vin = makeVin(m, year);
        mb.set(QStringLiteral("VIN"), vin);
        // A trailer has no body number and a car without a frame no chassis number; the papers
        // then say so in a word, while FRAME_N is left empty.
        mb.set(QStringLiteral("BODY_N"), isCar ? vin : absent);
        mb.set(QStringLiteral("CHASSIS_N"), m.raw->onFrame ? vin : absent);
        if (m.raw->onFrame) mb.set(QStringLiteral("FRAME_N"), vin);
        if (!m.engineNoPrefix.isEmpty()) {
          // The step of 1 to 9 leaves gaps, as the dealership does not get every engine the plant
          // makes. The number is padded to its width, and digits beyond it are cut from the left.
          m.engineSerial += rng_.range(1, 9);
          mb.set(QStringLiteral("ENGINE_N"), m.engineNoPrefix + QString::number(m.engineSerial)
                                                                     .rightJustified(m.raw->engineNoDigits, u'0')
                                                                     .right(m.raw->engineNoDigits));
        }
        mb.set(QStringLiteral("COLOR"), u(color.name));
        mb.set(QStringLiteral("COLOR_CODE"), u(color.code));
        mb.set(QStringLiteral("COLOR_DESC"), u(color.desc));
      } else if (car.place == 2) {
        mb.set(QStringLiteral("COLOR"), u(color.name));
        mb.set(QStringLiteral("COLOR_CODE"), u(color.code));
        mb.set(QStringLiteral("COLOR_DESC"), u(color.desc));
      }
      if (arrived) {
        m.ptsSerial = m.ptsSerial >= 999999 ? 100000 : m.ptsSerial + rng_.range(1, 5);
        mb.set(QStringLiteral("PTS"), m.ptsSeries + u' ' + QString::number(m.ptsSerial).rightJustified(6, u'0'));
        mb.set(QStringLiteral("PTS_GIV_ORG"), m.ptsOrg);
        mb.set(QStringLiteral("PTS_GIV_ORG_ADDR"), m.ptsOrgAddr);
        // The passport of a used car dates from its year of make but not from after its arrival.
        // Days go up to 28 so that the date exists in each month. For a new car it is 5 to 40 days
        // older than the arrival.
        const QDate ptsDate =
            car.commission ? std::min(car.inDate, QDate(year, rng_.range(1, 12), rng_.range(1, 28)))
                           : car.inDate.addDays(-rng_.range(5, 40));
        mb.set(QStringLiteral("PTS_GIV_DATE"), ptsDate);
        // Imported models alone; the date in the declaration lies three days before the passport.
        if (m.raw->exportCountry[0] != 0) {
          mb.set(QStringLiteral("GTD"), QStringLiteral("10702070/") + ptsDate.addDays(-3).toString(QStringLiteral("ddMMyy")) +
                                            u'/' + rng_.digits(7));
          mb.set(QStringLiteral("CUSTOMS_LIMITS"), u("Не установлены"));
        }
      }
      if (rng_.chance(0.08)) mb.set(QStringLiteral("COMMENT"), u(rng_.pick(kCarComments)));

      // Parties
      const Party* supplier = car.supplier >= 0 ? &party(car.supplier) : nullptr;
      // The value kept by catalogue entries, which have no supplier.
      int payType = 3;
      if (supplier) {
        mb.set(QStringLiteral("SUPPLIER_ID"), supplier->id);
        if (car.commission) {
          // The committent is usually paid when the car is sold and otherwise not yet.
          payType = rng_.chance(0.85) ? 2 : 3;
          mb.set(QStringLiteral("OWNER"), supplier->name);
          mb.set(QStringLiteral("OWNER_ADDR"), joinNonEmpty({supplier->region, supplier->city, supplier->addr}, u(", ")));
        } else {
          // Most purchases follow the supplier's usual terms; the rest draw any of the four.
          payType = supplier->payType >= 0 && rng_.chance(0.85) ? supplier->payType : rng_.range(0, 3);
          if (car.place == 2 && payType == 0) payType = 1;  // nothing is paid "on arrival" before it
          if (!supplier->proxies.empty() && rng_.chance(0.6)) {
            const int px = supplier->proxies[static_cast<std::size_t>(rng_.range(0, int(supplier->proxies.size()) - 1))];
            mb.set(QStringLiteral("P_PROXY_ID"), partyId(px));
            mb.set(QStringLiteral("P_REASON"), attorney(px, car.inDate));
          }
          // The supplier is recorded as owner and the delivery papers are filled in once the car
          // is there; a car on order has neither.
          if (arrived) {
            mb.set(QStringLiteral("OWNER"), supplier->name);
            mb.set(QStringLiteral("OWNER_ADDR"), joinNonEmpty({supplier->region, supplier->city, supplier->addr}, u(", ")));
            mb.set(QStringLiteral("BLADING_N"), u("РН-") + rng_.digits(6));
            mb.set(QStringLiteral("BLADING_DATE"), car.inDate);
            mb.set(QStringLiteral("INVOICE_N"), QString::number(rng_.range(100, 99999)));
            mb.set(QStringLiteral("INVOICE_DATE"), car.inDate);
          }
          if (rng_.chance(0.6))
            mb.set(QStringLiteral("SUPPLIER_CAR_ID"),
                   u("З-") + QString::number(car.inDate.year()) + u'-' + rng_.digits(5));
        }
      }
      if (!catalogue && !storages_.empty())
        mb.set(QStringLiteral("STORAGE_ID"), storages_[static_cast<std::size_t>(rng_.weighted(storageWeights_))]);

      // Prices: the purchase in its currency at the arrival day's rate, the list price with
      // the dealership's margin, the sale price from the list price.
      const double rubPrice = m.raw->basePrice * trim.factor * rng_.uniform(0.97, 1.06);
      int inCurr = national_;
      if (m.raw->foreignCurr != 0 && !car.commission &&
          std::find(foreign_.begin(), foreign_.end(), m.raw->foreignCurr) != foreign_.end() &&
          rng_.chance(m.raw->foreignShare))
        inCurr = m.raw->foreignCurr;
      // 1 for the national currency, so the formulas below hold for both cases.
      const double inRate = rateOn(inCurr, car.inDate);
      double inPrice = 0;
      if (car.commission) {
        const double age = std::max(1, car.inDate.year() - year);
        // Loses 12 per cent for each year and another tenth as the committent's price. One million
        // at 3 years gives 1000000 * 0.681 * 0.9, rounded to 613000.
        inPrice = roundTo(rubPrice * std::pow(0.88, age) * 0.9, 1000);
      } else {
        // To the hundred in the national currency and to the ten in a foreign one, where a unit is
        // worth far more.
        inPrice = inCurr == national_ ? roundTo(rubPrice, 100) : roundTo(rubPrice / inRate, 10);
      }
      // A fixed rate keeps the rate of the arrival day for the list and the sale price; otherwise
      // the rate of the sale day or of today applies.
      const bool fixed = inCurr != national_ && rng_.chance(0.3);
      const double margin = car.commission ? rng_.uniform(1.08, 1.15) : rng_.uniform(1.04, 1.12);
      const double outPrice =
          inCurr == national_ ? roundTo(inPrice * margin, 1000) : roundTo(inPrice * margin, 10);
      // A sold or reserved car is priced by the day of the deal, any other by today.
      const QDate priceDay = g ? g->date : today_;
      const double outRate = fixed ? inRate : rateOn(inCurr, priceDay);
      mb.set(QStringLiteral("IN_PRICE"), inPrice);
      mb.set(QStringLiteral("IN_PRICE_CURR_ID"), inCurr);
      mb.set(QStringLiteral("IN_PRICE_CURR_RATE"), inRate);
      mb.set(QStringLiteral("IN_CALC_NDS"), car.commission ? 0 : inCalcNds_);
      mb.set(QStringLiteral("OUT_PRICE"), outPrice);
      mb.set(QStringLiteral("OUT_PRICE_CURR_ID"), inCurr);
      mb.set(QStringLiteral("OUT_PRICE_CURR_RATE"), outRate);
      mb.set(QStringLiteral("IS_CURR_FIXED"), fixed ? 1 : 0);
      mb.set(QStringLiteral("IN_PRICELIST"),
             catalogue ? (rng_.chance(0.9) ? 1 : 0) : rng_.chance(car.place == 2 ? 0.4 : 0.65) ? 1 : 0);

      // Additional equipment and charges, and what the card stores of them.
      double caPrice = 0;
      QStringList present;
      // Half a dozen draws decide the equipment: 45 per cent of the cars get one to four items. An
      // item drawn twice is skipped, so a car may end up with fewer than planned.
      if (!catalogue && isCar && rng_.chance(0.45)) {
        const int items = rng_.range(1, 4);
        QSet<int> taken;
        for (int k = 0; k < items; ++k) {
          const int e = rng_.range(0, static_cast<int>(std::size(kEquipment)) - 1);
          if (taken.contains(e)) continue;
          taken.insert(e);
          const double price = roundTo(kEquipment[e].price * rng_.uniform(0.9, 1.2), 100);
          // Nothing is fitted yet on a car that has not arrived. Such items still count in the
          // price below but stay out of the text for the price list.
          const bool isPresent = car.place != 2 && rng_.chance(0.95);
          eq.set(QStringLiteral("ID"), ids_.take());
          eq.set(QStringLiteral("CAR_ID"), car.id);
          eq.set(QStringLiteral("NAME"), u(kEquipment[e].name));
          eq.set(QStringLiteral("COMMENT"),
                 isPresent && rng_.chance(0.3) ? u("установлено при предпродажной подготовке") : QString());
          eq.set(QStringLiteral("PARTS_COUNT"), 1.0);
          eq.set(QStringLiteral("PRICE"), price);
          eq.set(QStringLiteral("IS_PRESENT"), isPresent ? 1 : 0);
          eq.set(QStringLiteral("DO_SYNC"), 1);
          // The day of fitting follows the arrival by up to five days and is not later than today.
          if (isPresent && rng_.chance(0.5))
            eq.set(QStringLiteral("MOD_DATE"), std::min(today_, car.inDate.addDays(rng_.range(1, 5))));
          eq.write();
          caPrice += price;
          if (isPresent) present << u(kEquipment[e].name);
        }
      }
      // Sorted, so the text does not depend on the order in which the items were drawn.
      std::sort(present.begin(), present.end());
      QString plComplect = present.join(u(", "));
      // 252 characters and three dots keep within the same 255.
      if (plComplect.size() > 255) plComplect = plComplect.left(252) + u("...");
      // Whether the equipment is charged on top of the price; without equipment there is nothing
      // to add.
      const bool addCa = caPrice > 0 && rng_.chance(0.5);
      mb.set(QStringLiteral("CA_PRICE_NAT"), caPrice);
      mb.set(QStringLiteral("ADD_CA_PRICE"), addCa ? 1 : 0);
      mb.set(QStringLiteral("PL_COMPLECTAUTO"), plComplect);

      double charges = 0, dayCharges = 0;
      if (arrived) {
        // Writes the row and adds the amount to the daily or the single total in one step, so the
        // totals on the car match its CAR_CHARGES rows.
        auto charge = [&](const RawCharge& rc, double amount) {
          ch.set(QStringLiteral("ID"), ids_.take());
          ch.set(QStringLiteral("CAR_ID"), car.id);
          ch.set(QStringLiteral("NAME"), u(rc.name));
          ch.set(QStringLiteral("AMOUNT"), amount);
          ch.set(QStringLiteral("IS_DAILY"), rc.daily ? 1 : 0);
          ch.set(QStringLiteral("COMMENT"), u(rc.comment));
          ch.write();
          (rc.daily ? dayCharges : charges) += amount;
        };
        if (car.commission) {
          // A commission car is appraised in each case; the other charges of this block concern
          // cars bought from suppliers.
          charge(kCharges[4], kCharges[4].amount);
        } else {
          if (rng_.chance(0.7)) charge(kCharges[0], roundTo(rng_.uniform(15000, 45000), 500));
          if (rng_.chance(0.6)) charge(kCharges[1], kCharges[1].amount);
          if (rng_.chance(0.3)) charge(kCharges[2], kCharges[2].amount);
        }
        if (rng_.chance(0.2)) charge(kCharges[3], kCharges[3].amount);
      }
      mb.set(QStringLiteral("CHARGES"), charges);
      mb.set(QStringLiteral("DAY_CHARGES"), dayCharges);

      // Settlement with the supplier, as the card and the sale record it.
      const QString vinText = u(", VIN ") + vin;
      QDate payWait;
      const QString kind = car.commission ? u("комиссия") : u("поставка");
      // 0 is cash and goes to private persons; 1 is used for businesses.
      const int supplierMoney = supplier && supplier->type == 2 ? 0 : 1;
      if (supplier) {
        switch (payType) {
          case 0:
            // Paid in full on the day of arrival, in the currency of the purchase.
            payWait = car.inDate;
            payment(car.id, supplier->id, -1, car.inDate, inPrice, inCurr, inRate, true, supplierMoney,
                    kind + u(" а.м. ") + m.marka + u' ' + m.model + vinText);
            break;
          case 1: {
            // A car can fall under delayed payment although its supplier usually has other terms
            // and so no number of days; 30 days are used then.
            payWait = car.inDate.addDays(supplier->payWaitDays > 0 ? supplier->payWaitDays : 30);
            // A payment whose day has come is made in 93 per cent of cases; one in the future
            // cannot be made yet.
            const bool paid = payWait <= today_ && rng_.chance(0.93);
            payment(car.id, supplier->id, -1, payWait, inPrice, inCurr, inRate, paid, supplierMoney,
                    kind + u(" а.м. ") + m.marka + u' ' + m.model + vinText);
            break;
          }
          case 2:
            // The supplier is paid when the car is sold or reserved, in the national currency at
            // the purchase rate: 20000 at a rate of 70 are 1400000. Until then there is no payment
            // row, and the expected date stays invalid and is written as NULL.
            if (g) {
              payWait = g->date;
              payment(car.id, supplier->id, -1, g->date, RoundMoney(inPrice * inRate), national_, 1, true,
                      supplierMoney, kind + u(" а.м. ") + m.markaModel + vinText);
            }
            break;
          default:
            payWait = car.inDate;
            break;
        }
      } else {
        payWait = car.inDate;  // what the card stores for "нет (долг)"
      }
      mb.set(QStringLiteral("PAY_TYPE"), payType);
      mb.set(QStringLiteral("PAY_WAIT_DATE"), dateOrNull(payWait));

      // The sale or reservation.
      if (g) {
        const Party& buyer = party(g->buyer);
        mb.set(QStringLiteral("SALE_ID"), g->saleId);
        mb.set(QStringLiteral("SALE_DATE"), g->date);
        mb.set(QStringLiteral("BUYER_ID"), buyer.id);
        if (g->buyerProxy >= 0) {
          // The buyer's document has a number and a date of its own for each car, unlike the
          // yearly one that attorney() gives for suppliers and sellers.
          mb.set(QStringLiteral("B_PROXY_ID"), partyId(g->buyerProxy));
          mb.set(QStringLiteral("B_REASON"), u("доверенности № ") + QString::number(rng_.range(1, 300)) + u(" от ") +
                                                 g->date.addDays(-rng_.range(0, 20)).toString(QStringLiteral("dd.MM.yyyy")));
        }
        mb.set(QStringLiteral("SELLER_ID"), partyId(g->seller));
        if (g->sellerProxy >= 0) {
          mb.set(QStringLiteral("S_PROXY_ID"), partyId(g->sellerProxy));
          mb.set(QStringLiteral("S_REASON"), attorney(g->sellerProxy, g->date));
        }
        mb.set(QStringLiteral("WORKER_ID"), g->worker);
        mb.set(QStringLiteral("ADVERT_ID"), g->advert);
        // A reservation is not marked as wholesale even when the group is.
        mb.set(QStringLiteral("IS_WHOLE_SALE"), g->place == 1 && g->wholesale ? 1 : 0);
        mb.set(QStringLiteral("IS_CREDIT"), g->credit ? 1 : 0);
        mb.set(QStringLiteral("PROP_DOC_NAME"), propDocName);
        if (!car.propDocN.isEmpty()) mb.set(QStringLiteral("PROP_DOC_N"), car.propDocN);
        if (!car.transitN.isEmpty()) mb.set(QStringLiteral("TRANSIT_N"), car.transitN);
        mb.set(QStringLiteral("TRANSIT_DATE2"), g->date.addDays(transitPeriod_));
        if (g->place == 3) {
          mb.set(QStringLiteral("RESERVE_DATE"), g->date);
          mb.set(QStringLiteral("RESERVE_TO"), g->reserveTo);
        } else if (rng_.chance(0.25)) {
          mb.set(QStringLiteral("RESERVE_DATE"), std::max(car.inDate, g->date.addDays(-rng_.range(1, 14))));
        }
        // Holders of a discount card get 3 per cent; of the others 6 in 100 get 1, 2 or 5 per
        // cent.
        const double discount = buyer.discType > 0 ? 3 : rng_.chance(0.06) ? rng_.pick(std::array<int, 3>{1, 2, 5}) : 0;
        double salePrice = outPrice;
        // The equipment is priced in the national currency and has to be converted for a car
        // priced in another, rounded to hundredths: 18500 at a rate of 70 adds 264.29.
        if (addCa) salePrice += inCurr == national_ ? caPrice : std::trunc(caPrice / outRate * 100 + 0.5) / 100;
        // The discount covers the equipment too, as it comes after the addition. 1000000 + 18500
        // less 3 per cent is 987945, rounded below to 987900.
        salePrice = salePrice * (1 - discount / 100);
        salePrice = inCurr == national_ ? roundTo(salePrice, 100) : RoundMoney(salePrice);
        const double saleRate = inCurr == national_ ? 1 : fixed ? outRate : rateOn(inCurr, g->date);
        mb.set(QStringLiteral("DISC_RATE"), discount);
        mb.set(QStringLiteral("SALE_PRICE"), salePrice);
        mb.set(QStringLiteral("SALE_PRICE_CURR_ID"), inCurr);
        mb.set(QStringLiteral("SALE_PRICE_CURR_RATE"), saleRate);
        mb.set(QStringLiteral("SALE_NSP_RATE"), nsp_);
        mb.set(QStringLiteral("SALE_NDS_RATE"), nds_);
        mb.set(QStringLiteral("SALE_CALC_NDS"), saleCalcNds_);
        // Needs the final sale price, so it comes after the rounding; the payments then add up to
        // what the car row says.
        const QDate due = buyerPayments(*g, car, buyer, salePrice, inCurr, saleRate,
                                        u("оплата а.м. ") + m.markaModel + vinText);
        mb.set(QStringLiteral("B_PAY_WAIT_DATE"), dateOrNull(due));
      }
      // The row goes out last, when all blocks above have put in their columns.
      mb.write();

      if (++written % 10000 == 0 && o_.progress)
        o_.progress(QStringLiteral("Автомобили: %1 из %2").arg(written).arg(cars_.size()));
    }
  }

  // Writes one settlement row. dir is -1 for money paid to the supplier and 1 for money from the
  // buyer. The amount is in curr, and rate converts it to the national currency.
  void payment(int car, int partyId, int dir, const QDate& date, double sum, int curr, double rate, bool paid,
               int moneyType, const QString& comment) {
    TableWriter& p = *paymentsWriter_;
    p.set(QStringLiteral("ID"), ids_.take());
    p.set(QStringLiteral("CAR_ID"), car);
    p.set(QStringLiteral("CONTRAGENT_ID"), partyId);
    p.set(QStringLiteral("PAY_DIR"), dir);
    p.set(QStringLiteral("PAYMENT_DATE"), date);
    p.set(QStringLiteral("SUMM"), RoundMoney(sum));
    p.set(QStringLiteral("CURR_ID"), curr);
    p.set(QStringLiteral("CURR_RATE"), rate);
    p.set(QStringLiteral("IS_PAYED"), paid ? 1 : 0);
    p.set(QStringLiteral("MONEY_TYPE"), moneyType);
    // Type 2 is a promissory note, which needs its series, number and kind; for other types these
    // columns stay NULL.
    if (moneyType == 2) {
      p.set(QStringLiteral("V_SER"), u("АВ"));
      p.set(QStringLiteral("V_NO"), rng_.digits(7));
      p.set(QStringLiteral("V_TYPE"), u("простой"));
      p.set(QStringLiteral("V_DATE_OUT"), u("по предъявлении"));
    }
    p.set(QStringLiteral("COMMENT"), comment);
    p.write();
  }

  // The buyer's rows of one car; returns the latest date still planned.
  QDate buyerPayments(const Group& g, const Car& car, const Party& buyer, double price, int curr, double rate,
                      const QString& comment) {
    // Private persons pay 70 per cent of the time in cash. Businesses use type 1 and in 3 per cent
    // of cases a note.
    const int money = buyer.type == 2 ? (rng_.chance(0.7) ? 0 : 1) : rng_.chance(0.97) ? 1 : 2;
    QDate due;
    auto row = [&](const QDate& date, double sum, int moneyType, const QString& text) {
      // A payment agreed for later. On a sale it counts as made in 97 per cent of cases once its
      // day has come; on a reservation it stays open. The latest open date becomes the one
      // returned, including a date that has passed without payment.
      const bool paid = date <= today_ && (g.place == 1 ? rng_.chance(0.97) : false);
      if (!paid && (!due.isValid() || date > due)) due = date;
      payment(car.id, buyer.id, 1, date, sum, curr, rate, paid, moneyType, text);
    };
    switch (g.payKind) {
      case 0:
        payment(car.id, buyer.id, 1, g.date, price, curr, rate, true, money, comment);
        break;
      case 1: {  // a down payment in cash, the rest from the bank
        const double down = RoundMoney(price * rng_.uniform(0.2, 0.4));
        payment(car.id, buyer.id, 1, g.date, down, curr, rate, true, 0, comment);
        // The rest is the price less the down payment and not a second rounded share, so the two
        // rows add up to the price exactly.
        row(g.date.addDays(rng_.range(3, 10)), price - down, 1, u("кредит банка, ") + comment);
        break;
      }
      case 2: {  // a prepayment, then the rest in parts
        const double pre = RoundMoney(price * rng_.uniform(0.1, 0.3));
        payment(car.id, buyer.id, 1, g.date, pre, curr, rate, true, money, u("предоплата, ") + comment);
        if (g.place == 3) {
          // A reservation expects the whole rest on the day it runs out, not in monthly parts.
          row(g.reserveTo.date(), price - pre, money, comment);
        } else {
          const int parts = rng_.range(2, 4);
          const double part = RoundMoney((price - pre) / parts);
          for (int i = 1; i <= parts; ++i)
            row(g.date.addMonths(i), i == parts ? price - pre - part * (parts - 1) : part, money, comment);
        }
        break;
      }
      default:  // nothing paid yet, at most a promise
        if (g.place == 3 || rng_.chance(0.5)) row(g.place == 3 ? g.reserveTo.date() : g.date.addDays(rng_.range(7, 30)), price, money, comment);
        break;
    }
    // Invalid when nothing is open, and then written as NULL.
    return due;
  }

  // ---- strict-accountability blanks: the used ones in the order of the sales, spare ones after

  QString freshSeries(const QString& region) {
    // Region, a space and two letters, five characters like the ones readDatabase() collects.
    // There are 12 * 12 = 144 series for a region; when 500 draws find no free one, the run ends
    // with an exception.
    for (int attempt = 0; attempt < 500; ++attempt) {
      QString s = region + u' ' + QChar(u(kPlateLetters)[rng_.range(0, 11)]) + QChar(u(kPlateLetters)[rng_.range(0, 11)]);
      if (!usedSeries_.contains(s)) {
        usedSeries_.insert(s);
        return s;
      }
    }
    throw std::runtime_error("no free series of blanks left");
  }

  // Gives blanks to part of the sold cars and lays in spare ones. Works on the plan alone;
  // writeBlanks() stores the result after the cars.
  void planBlanks() {
    std::vector<int> sold;
    for (const Group& g : groups_)
      if (g.place == 1)
        for (int ci : g.cars) sold.push_back(ci);
    // groups_ of sales are in date order, so the numbers run with the sale dates
    auto issue = [&](const QString& type, int digits, double useShare, auto assign) {
      QString series = freshSeries(QStringLiteral("63"));
      // Starts within the first 500 numbers, as if earlier blanks of the series had gone
      // elsewhere.
      int serial = rng_.range(1, 500);
      const int limit = digits == 6 ? 999999 : 9999;
      int inBatch = 0;
      QString invoice;
      QDate invoiceDate;
      auto next = [&](const QDate& when) {
        // A series holds as many numbers as its digits allow. After 9999 for the short kind a new
        // series begins at 1.
        if (serial > limit) {
          series = freshSeries(QStringLiteral("63"));
          serial = 1;
        }
        // Blanks are bought by 500 on one invoice, dated 5 to 30 days before the first of them is
        // needed.
        if (inBatch == 0) {
          invoice = QString::number(rng_.range(100, 9999));
          invoiceDate = when.addDays(-rng_.range(5, 30));
        }
        inBatch = (inBatch + 1) % 500;
        Blank b;
        b.number = series + u' ' + QString::number(serial++).rightJustified(digits, u'0');
        b.type = type;
        b.invoiceN = invoice;
        b.invoiceDate = invoiceDate;
        b.price = digits == 6 ? 45 : 120;
        return b;
      };
      QDate last = start_;
      for (int ci : sold) {
        Car& car = cars_[static_cast<std::size_t>(ci)];
        if (!rng_.chance(useShare)) continue;
        const QDate date = groups_[static_cast<std::size_t>(car.group)].date;
        if (rng_.chance(0.01)) {  // spoiled while filling in
          // A spoiled blank uses up the number just before the good one and is tied to no car.
          Blank spoiled = next(date);
          spoiled.status = 2;
          blanks_.push_back(spoiled);
        }
        Blank b = next(date);
        b.status = 1;
        b.useDate = date;
        assign(car, b.number);
        blanks_.push_back(b);
        // Spare blanks take over this date as the point from which their invoice is counted back.
        last = date;
      }
      // Ten plus one for each twenty cars sold: 680 sales give 44 spare blanks of each kind. They
      // follow the last used number.
      const int spare = 10 + static_cast<int>(sold.size() / 20);
      for (int i = 0; i < spare; ++i) blanks_.push_back(next(last));
    };
    issue(u("справка-счет"), 6, 0.5, [](Car& c, const QString& n) { c.propDocN = n; });
    issue(u("транзитный номер"), 4, 0.3, [](Car& c, const QString& n) { c.transitN = n; });
  }

  // The blanks refer to no car by id; the link is the number that the car row carries.
  void writeBlanks() {
    TableWriter& w = writer(QStringLiteral("STRICTDOCS"),
                            "ID, NUMBER, DOC_TYPE, STATUS, USE_DATE, PRICE_IN, INVOICE_N, INVOICE_DATE, COMMENT");
    w.setDefault(QStringLiteral("COMMENT"), QString());
    const QString spoiled = u("испорчен при заполнении");
    for (const Blank& b : blanks_) {
      w.set(QStringLiteral("ID"), ids_.take());
      w.set(QStringLiteral("NUMBER"), b.number);
      w.set(QStringLiteral("DOC_TYPE"), b.type);
      w.set(QStringLiteral("STATUS"), b.status);
      w.set(QStringLiteral("USE_DATE"), dateOrNull(b.useDate));
      w.set(QStringLiteral("PRICE_IN"), b.price);
      w.set(QStringLiteral("INVOICE_N"), b.invoiceN);
      w.set(QStringLiteral("INVOICE_DATE"), b.invoiceDate);
      if (b.status == 2) w.set(QStringLiteral("COMMENT"), spoiled);
      w.write();
    }
  }

  // ---- document counters advance by the documents those sales and purchases needed

  void updateCounters() {
    int sales = 0, soldCars = 0, reserves = 0, commission = 0, arrivals = 0;
    // Groups are either sales or reservations, so all that are not sales count as reservations.
    for (const Group& g : groups_) (g.place == 1 ? sales : reserves) += 1;
    for (const Car& car : cars_) {
      if (car.place == 1) ++soldCars;
      if (car.commission) ++commission;
      if (car.place == 0 || car.place == 1 || car.place == 3) ++arrivals;
    }
    // Which document goes with what: an invoice for payment for each sale or reservation, a sales
    // contract for each sale, and a waybill for each car sold. Supply contracts are the arrivals
    // without the commission cars, which cannot turn negative because a commission car always
    // counts as arrived.
    const std::pair<const char*, int> advance[] = {
        {"накладная", soldCars},          {"счет", sales + reserves},
        {"счет-фактура", soldCars},       {"акт оценки", commission},
        {"договор комиссии", commission}, {"договор поставки", arrivals - commission},
        {"договор купли-продажи", sales}, {"акт приема-передачи", soldCars}};
    db::Query up(c_);
    up.setSql(QStringLiteral("UPDATE COUNTERS SET COUNTER = COALESCE(COUNTER, 0) + :N WHERE NAME = :NAME"));
    db::Query ins(c_);
    ins.setSql(QStringLiteral("INSERT INTO COUNTERS (NAME, COUNTER) VALUES (:NAME, :N)"));
    for (const auto& [name, n] : advance) {
      batch_.row();
      up.setParam(QStringLiteral("N"), n);
      up.setParam(QStringLiteral("NAME"), u(name));
      // No row changed means that the counter does not exist yet, and it is inserted with the
      // number as its first value. An existing counter is raised, so documents made by the user
      // keep their numbers.
      if (up.execute() == 0) {
        ins.setParam(QStringLiteral("N"), n);
        ins.setParam(QStringLiteral("NAME"), u(name));
        ins.execute();
      }
      // Counts updated and inserted counters alike.
      ++countersUpdated_;
    }
  }

  void reportProgress() {
    if (!o_.progress) return;
    qint64 rows = 0;
    // Rows of all writers so far, those of earlier phases included.
    for (const auto& w : writers_) rows += w->written();
    o_.progress(QStringLiteral("Записано строк: %1").arg(rows));
  }

  db::Connection& c_;
  const GenOptions& o_;
  Rng rng_;
  IdPool ids_;
  // Declared before writers_, whose objects hold a reference to it: members are destroyed in
  // reverse order, so the writers go first.
  Batch batch_;
  QDate today_, start_;

  double nds_ = 20, nsp_ = 0;
  int transitPeriod_ = 20, inCalcNds_ = 1, saleCalcNds_ = 1;
  int national_ = 810;
  std::vector<int> foreign_;
  std::vector<int> workers_, storages_, adverts_;
  std::vector<double> storageWeights_, advertWeights_, modelWeights_, colorWeights_, cityWeights_;
  QSet<QString> usedSeries_, usedOrgNames_;
  // By currency, then by day.
  std::map<int, std::map<QDate, double>> rates_;

  std::vector<Model> models_;
  std::vector<Party> parties_;
  std::vector<int> sellers_, suppliers_;
  std::vector<Group> groups_;
  std::vector<Car> cars_;
  // Indexes into cars_ by arrival date; ids are given out and rows written in this order.
  std::vector<int> idOrder_;
  std::vector<Blank> blanks_;

  std::vector<std::unique_ptr<TableWriter>> writers_;
  TableWriter* paymentsWriter_ = nullptr;
  // By model number. The writers belong to writers_, and the pointers here do not own them.
  std::map<int, TableWriter*> carWriters_;
  qint64 countersUpdated_ = 0;
};

}  // namespace

// May be called on a database that already has data: directories with content are kept, own
// companies are found again and the rest is added. An exception from any phase passes through to
// the caller, and what was committed before it stays in the database.
GenSummary generate(db::Connection& connection, const GenOptions& options) {
  Generator g(connection, options);
  return g.run();
}

}  // namespace bench
