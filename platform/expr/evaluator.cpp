/*
 * Turns expression text into a tree and computes its value from variables, datasets and function
 * libraries. Parser builds the nodes by recursive descent, compile caches the tree under its text,
 * and eval walks it, turning to variable, field and call for names. A variable holds another
 * expression, so evaluation nests; depth_ counts the levels and active_ lists the variables under
 * way. Functions get their arguments unevaluated through Args and ask for values on demand. A
 * change of libraries raises a generation number, and an evaluator drops its cached trees when it
 * next compiles. Number and date formatting for the standard functions stands at the end.
 */
#include "platform/expr/evaluator.h"

#include <QDateTime>
#include <QSet>

#include <cmath>
#include <limits>

namespace expr {

namespace {

// Nesting beyond these is refused, so that no text can exhaust the stack.
constexpr int kMaxTreeDepth = 256;
constexpr int kMaxNesting = 32;        // variables within variables, PARSE within PARSE
constexpr qsizetype kMaxCachedLength = 4096;
// On reaching this size the whole cache is emptied before the next insert, so no record of use per
// entry is needed.
constexpr int kMaxCacheEntries = 20000;

// The first row is resolved without operand nodes, the second uses Node::a alone, and the
// remaining ones use both a and b.
enum class Op {
  Const, Var, Field, Call,
  Neg, Pos, Not,
  Add, Sub, Mul, Div, IntDiv, Mod,
  Eq, Ne, Lt, Gt, Le, Ge,
  And, Or,
};

// Keeps error messages bounded: up to 200 characters are shown whole, a longer text as its first
// 200 and an ellipsis.
QString shortened(const QString& text) {
  constexpr qsizetype kShown = 200;
  return text.size() <= kShown ? text : text.left(kShown) + QStringLiteral("…");
}

// ---- The library registry

struct Registry {
  // The order matters: when two libraries define the same name, rebuild keeps the function of the
  // earlier one.
  std::vector<std::shared_ptr<FunctionLibrary>> libraries;
  QHash<QString, FunctionInfo> byName;
  // Evaluator::compile compares this with the number it last saw and empties its cache on a
  // difference.
  quint64 generation = 1;

  // Has to follow a change of libraries, since lookups go through byName. Pointers given out by
  // findFunction point into that hash and become invalid here.
  void rebuild() {
    byName.clear();
    for (const auto& lib : libraries)
      for (auto& f : lib->functions())
        if (!byName.contains(f.name)) byName.insert(f.name, f);
    ++generation;
  }
};

// Built on first use, so it is ready even for a library that registers during static
// initialisation. The standard library goes in first and so keeps its names against later ones.
Registry& registry() {
  static Registry r = [] {
    Registry reg;
    reg.libraries.push_back(standardLibrary());
    reg.rebuild();
    return reg;
  }();
  return r;
}

}  // namespace

// A function whose name is already taken stays hidden until the library that holds the name is
// unregistered.
void registerLibrary(std::shared_ptr<FunctionLibrary> library) {
  auto& r = registry();
  r.libraries.push_back(std::move(library));
  r.rebuild();
}

// Matches by address, so it takes the very object that was registered. An unknown pointer removes
// nothing, but cached trees still lapse.
void unregisterLibrary(const FunctionLibrary* library) {
  auto& r = registry();
  std::erase_if(r.libraries, [&](const auto& l) { return l.get() == library; });
  r.rebuild();
}

// The comparison is exact, so the name must be in upper case, as the parser stores it. The result
// holds until a library is next registered or unregistered.
const FunctionInfo* findFunction(const QString& upperName) {
  auto& r = registry();
  const auto it = r.byName.constFind(upperName);
  return it == r.byName.constEnd() ? nullptr : &it.value();
}

// Lists the functions in order of registration, which the hash does not keep, with the same
// preference for the earlier library as in rebuild.
std::vector<FunctionInfo> registeredFunctions() {
  std::vector<FunctionInfo> out;
  QSet<QString> seen;
  for (const auto& lib : registry().libraries)
    for (auto& f : lib->functions())
      if (!seen.contains(f.name)) {
        // The name is recorded before the move below, which may leave f.name empty.
        seen.insert(f.name);
        out.push_back(std::move(f));
      }
  return out;
}

// The inverse of Parser::parseText: it's becomes 'it''s', which parses back to the same text.
QString quoted(const QString& text) {
  QString s = text;
  s.replace(u'\'', QStringLiteral("''"));
  return u'\'' + s + u'\'';
}

// ---- The tree

struct Node {
  // Decides which of the other members are filled; those that do not apply keep their defaults.
  Op op = Op::Const;
  Value constant;
  QString name;   // variable or function (upper case); the field
  QString ds;     // dataset of a field (upper case)
  QString form;   // owner named before it, or empty (upper case)
  QString source; // the text of a call argument as written
  // The left or sole operand is a, the right one b. A unary operation leaves b null, and leaves
  // and calls have neither.
  std::unique_ptr<Node> a, b;
  std::vector<std::unique_ptr<Node>> args;
  // Pointers to the nodes that args owns, in the same order. They are prepared at parsing so that
  // a call can hand them to Args without building a list.
  std::vector<const Node*> argPtrs;
  // Height of the tree from this node down; a leaf counts as 1.
  int depth = 1;
};

// Not changed once parsed, so overlapping evaluations of one text can share it.
struct Evaluator::Compiled {
  std::unique_ptr<Node> root;
};

namespace {

class Parser {
 public:
  // Only a reference is kept, so the text must outlive the parser.
  explicit Parser(const QString& text) : s_(text) {}

  // Anything left after a complete expression is an error. In 1 < 2 < 3 the grammar stops before
  // the second sign, and the rest is reported here.
  std::unique_ptr<Node> parseAll() {
    auto n = parseOr();
    skip();
    if (pos_ < s_.size()) fail(QStringLiteral("Лишний текст с позиции %1").arg(pos_ + 1));
    return n;
  }

 private:
  [[noreturn]] void fail(const QString& msg) { throw Error(msg); }

  void skip() {
    while (pos_ < s_.size() && s_[pos_].isSpace()) ++pos_;
  }
  // Moves past blanks even when the answer is no. parseName relies on this to accept a blank
  // between a name and the dot after it.
  bool peek(QChar c) {
    skip();
    return pos_ < s_.size() && s_[pos_] == c;
  }
  bool eat(QChar c) {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }
  // isLetter goes by Unicode, so Cyrillic names are accepted as well as Latin ones.
  static bool identStart(QChar c) { return c.isLetter() || c == u'_'; }
  static bool identChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

  // A keyword operator at the current place (whole word), eaten when it matches.
  bool eatWord(QStringView word) {
    skip();
    const qsizetype end = pos_ + word.size();
    if (end > s_.size()) return false;
    if (QStringView(s_).mid(pos_, word.size()).compare(word, Qt::CaseInsensitive) != 0) return false;
    // Without this test the variable notes would be read as the operator not followed by es.
    if (end < s_.size() && identChar(s_[end])) return false;
    pos_ = end;
    return true;
  }

  // Limits the parser's own recursion through brackets, arguments, signs and not. A failed parse
  // skips leave, which does not matter because the exception ends this parser's work.
  void enter() {
    if (++nesting_ > kMaxTreeDepth) fail(QStringLiteral("Слишком глубокая вложенность"));
  }
  void leave() { --nesting_; }

  // Limits the height of the tree, which the operator loops raise without any recursion in the
  // parser. A sum of 256 terms has depth 256 and passes; one more term makes 257 and is refused,
  // because eval descends one call per level.
  std::unique_ptr<Node> binary(Op op, std::unique_ptr<Node> a, std::unique_ptr<Node> b) {
    auto n = std::make_unique<Node>();
    n->op = op;
    n->depth = std::max(a->depth, b->depth) + 1;
    if (n->depth > kMaxTreeDepth) fail(QStringLiteral("Выражение слишком сложное"));
    n->a = std::move(a);
    n->b = std::move(b);
    return n;
  }
  std::unique_ptr<Node> unary(Op op, std::unique_ptr<Node> a) {
    auto n = std::make_unique<Node>();
    n->op = op;
    n->depth = a->depth + 1;
    if (n->depth > kMaxTreeDepth) fail(QStringLiteral("Выражение слишком сложное"));
    n->a = std::move(a);
    return n;
  }

  // The weakest operator comes first, and each method calls the next tighter one: or, and, not,
  // comparison, addition, multiplication, sign, operand.
  std::unique_ptr<Node> parseOr() {
    auto n = parseAnd();
    while (eatWord(u"or")) n = binary(Op::Or, std::move(n), parseAnd());
    return n;
  }
  std::unique_ptr<Node> parseAnd() {
    auto n = parseNot();
    while (eatWord(u"and")) n = binary(Op::And, std::move(n), parseNot());
    return n;
  }
  // Binds looser than a comparison, so not a = b means not (a = b). The method calls itself to
  // allow a repeated not.
  std::unique_ptr<Node> parseNot() {
    if (eatWord(u"not")) {
      enter();
      auto n = unary(Op::Not, parseNot());
      leave();
      return n;
    }
    return parseCompare();
  }
  // Takes at most one comparison; to compare its result again, the expression needs brackets.
  std::unique_ptr<Node> parseCompare() {
    auto n = parseAdd();
    skip();
    Op op;
    // A second character is tried after < and >, since they also begin <>, <= and >=. Blanks
    // between the two are accepted because eat skips them.
    if (eat(u'=')) op = Op::Eq;
    else if (eat(u'<')) op = eat(u'>') ? Op::Ne : (eat(u'=') ? Op::Le : Op::Lt);
    else if (eat(u'>')) op = eat(u'=') ? Op::Ge : Op::Gt;
    else return n;
    return binary(op, std::move(n), parseAdd());
  }
  // The loop groups from the left: 10 - 3 - 2 is (10 - 3) - 2 = 5. Recursion on the right side
  // would give 9.
  std::unique_ptr<Node> parseAdd() {
    auto n = parseMul();
    for (;;) {
      if (eat(u'+')) n = binary(Op::Add, std::move(n), parseMul());
      else if (eat(u'-')) n = binary(Op::Sub, std::move(n), parseMul());
      else return n;
    }
  }
  std::unique_ptr<Node> parseMul() {
    auto n = parseUnary();
    for (;;) {
      if (eat(u'*')) n = binary(Op::Mul, std::move(n), parseUnary());
      else if (eat(u'/')) n = binary(Op::Div, std::move(n), parseUnary());
      else if (eatWord(u"div")) n = binary(Op::IntDiv, std::move(n), parseUnary());
      else if (eatWord(u"mod")) n = binary(Op::Mod, std::move(n), parseUnary());
      else return n;
    }
  }
  // A sign binds tighter than multiplication and may follow another operator: -2 * 3 is (-2) * 3,
  // and 2 * -3 is accepted.
  std::unique_ptr<Node> parseUnary() {
    if (eat(u'-')) {
      enter();
      auto n = unary(Op::Neg, parseUnary());
      leave();
      return n;
    }
    if (eat(u'+')) {
      enter();
      auto n = unary(Op::Pos, parseUnary());
      leave();
      return n;
    }
    return parsePrimary();
  }

  // Called with the opening bracket already consumed. The closing one must be of the same kind, so
  // (1] fails.
  std::unique_ptr<Node> grouped(QChar close) {
    enter();
    auto n = parseOr();
    if (!eat(close)) fail(QStringLiteral("Не хватает \"%1\"").arg(close));
    leave();
    return n;
  }

  QString readQuotedField() {
    // pos_ is on the opening double quote
    const qsizetype start = ++pos_;
    while (pos_ < s_.size() && s_[pos_] != u'"') ++pos_;
    // As a zero-based index start is one past the quote, which equals the quote's position counted
    // from one, so nothing is added.
    if (pos_ >= s_.size()) fail(QStringLiteral("Не закрыта кавычка \" с позиции %1").arg(start));
    // The field name keeps its case, while parseName puts dataset and owner names in upper case.
    const QString name = s_.mid(start, pos_ - start);
    ++pos_;
    if (name.isEmpty()) fail(QStringLiteral("Пустое имя поля"));
    return name;
  }

  QString readIdent() {
    const qsizetype start = pos_;
    while (pos_ < s_.size() && identChar(s_[pos_])) ++pos_;
    return s_.mid(start, pos_ - start);
  }

  // The first character alone decides what is read. No case begins with a dot, so 0.5 is a number
  // and .5 is refused.
  std::unique_ptr<Node> parsePrimary() {
    skip();
    if (pos_ >= s_.size()) fail(QStringLiteral("Неожиданный конец выражения"));
    const QChar c = s_[pos_];
    if (c == u'(') { ++pos_; return grouped(u')'); }
    if (c == u'[') { ++pos_; return grouped(u']'); }
    if (c == u'\'') return parseText();
    if (c.isDigit()) return parseNumber();
    if (identStart(c)) return parseName();
    fail(QStringLiteral("Неожиданный символ \"%1\" в позиции %2").arg(c).arg(pos_ + 1));
  }

  std::unique_ptr<Node> parseText() {
    const qsizetype start = pos_++;
    QString text;
    for (;;) {
      if (pos_ >= s_.size()) fail(QStringLiteral("Не закрыт апостроф с позиции %1").arg(start + 1));
      if (s_[pos_] == u'\'') {
        // A doubled apostrophe stands for one within the text and does not end it: 'it''s' gives
        // it's.
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == u'\'') {
          text += u'\'';
          pos_ += 2;
          continue;
        }
        ++pos_;
        break;
      }
      text += s_[pos_++];
    }
    auto n = std::make_unique<Node>();
    n->constant = Value::text(text);
    return n;
  }

  std::unique_ptr<Node> parseNumber() {
    const qsizetype start = pos_;
    while (pos_ < s_.size() && s_[pos_].isDigit()) ++pos_;
    bool real = false;
    // The dot belongs to the number only when a digit follows, so in "1." reading stops after the
    // 1.
    if (pos_ + 1 < s_.size() && s_[pos_] == u'.' && s_[pos_ + 1].isDigit()) {
      real = true;
      ++pos_;
      while (pos_ < s_.size() && s_[pos_].isDigit()) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == u'e' || s_[pos_] == u'E')) {
      // Looks ahead with p and moves pos_ only once a digit is found. 2e3 is one number, while in
      // 2e the letter is left unread and ends up as excess text.
      qsizetype p = pos_ + 1;
      if (p < s_.size() && (s_[p] == u'+' || s_[p] == u'-')) ++p;
      if (p < s_.size() && s_[p].isDigit()) {
        real = true;
        pos_ = p;
        while (pos_ < s_.size() && s_[pos_].isDigit()) ++pos_;
      }
    }
    const QString t = s_.mid(start, pos_ - start);
    auto n = std::make_unique<Node>();
    bool ok = false;
    if (!real) {
      const qint64 i = t.toLongLong(&ok);
      if (ok) n->constant = Value::integer(i);
    }
    // Also reached by a whole number too large for qint64: 9223372036854775808 becomes a
    // floating-point constant.
    if (!ok) {
      const double d = t.toDouble(&ok);  // QString::toDouble reads "." whatever the locale
      // A value beyond the range of a double, such as 1e999, is refused instead of becoming
      // infinity.
      if (!ok || !std::isfinite(d)) fail(QStringLiteral("Неверное число %1").arg(shortened(t)));
      n->constant = Value::number(d);
    }
    return n;
  }

  // What follows the identifier decides whether it is a call, a field or a variable. Operator
  // words are refused, so the missing operand in 1 + and 2 is reported here.
  std::unique_ptr<Node> parseName() {
    const QString first = readIdent();
    static const QStringList keywords{QStringLiteral("AND"), QStringLiteral("OR"), QStringLiteral("NOT"),
                                      QStringLiteral("DIV"), QStringLiteral("MOD")};
    const QString upper = first.toUpper();
    if (keywords.contains(upper)) fail(QStringLiteral("Неожиданное слово %1").arg(first));
    auto n = std::make_unique<Node>();
    if (peek(u'(')) {
      ++pos_;
      n->op = Op::Call;
      n->name = upper;
      if (!eat(u')')) {
        enter();
        for (;;) {
          skip();
          const qsizetype start = pos_;
          auto arg = parseOr();
          // Operators are looked for past trailing blanks, hence the trim. Args::text and callsIn
          // hand out this text.
          arg->source = s_.mid(start, pos_ - start).trimmed();
          n->depth = std::max(n->depth, arg->depth + 1);
          n->args.push_back(std::move(arg));
          if (eat(u')')) break;
          if (!eat(u',')) fail(QStringLiteral("Не хватает \")\" после аргументов %1").arg(first));
          // Tested after a comma, so with three arguments stored a fourth would follow.
          if (n->args.size() >= 3) fail(QStringLiteral("У функции %1 больше трех аргументов").arg(first));
        }
        leave();
      }
      for (const auto& a : n->args) n->argPtrs.push_back(a.get());
      return n;
    }
    // ds."FIELD" or form.ds."FIELD"
    if (pos_ < s_.size() && s_[pos_] == u'.') {
      if (pos_ + 1 < s_.size() && s_[pos_ + 1] == u'"') {
        ++pos_;
        n->op = Op::Field;
        n->ds = upper;
        n->name = readQuotedField();
        return n;
      }
      // The owner form allows no blanks around its second name, and a quoted field has to follow:
      // form.ds alone is an error.
      if (pos_ + 1 < s_.size() && identStart(s_[pos_ + 1])) {
        ++pos_;
        const QString second = readIdent();
        if (pos_ + 1 < s_.size() && s_[pos_] == u'.' && s_[pos_ + 1] == u'"') {
          ++pos_;
          n->op = Op::Field;
          n->form = upper;
          n->ds = second.toUpper();
          n->name = readQuotedField();
          return n;
        }
        fail(QStringLiteral("Ожидалось поле в кавычках после %1.%2").arg(first, second));
      }
    }
    // Whether the variable exists is left to evaluation. A cached tree therefore stays usable
    // while variables are added, changed or cleared.
    n->op = Op::Var;
    n->name = upper;
    return n;
  }

  const QString& s_;
  qsizetype pos_ = 0;
  int nesting_ = 0;
};

// Counts one level of nested evaluation for as long as the object lives; the 33rd level is
// refused.
struct DepthGuard {
  explicit DepthGuard(int& d) : d_(d) {
    if (++d_ > kMaxNesting) {
      // The destructor does not run when the constructor throws, so the count is restored here.
      --d_;
      throw Error(QStringLiteral("Слишком глубокая вложенность вычислений"));
    }
  }
  ~DepthGuard() { --d_; }
  int& d_;
};

[[noreturn]] void divisionByZero() { throw Error(QStringLiteral("Деление на ноль")); }

// A text operand of arithmetic beside a number is read as a number.
Value numeric(const Value& v) {
  // Text becomes floating point even when it holds a whole number, so '2' * 3 gives a number and
  // not an integer.
  if (v.type() == Type::Text) return Value::number(v.toFloat());
  if (v.type() == Type::Boolean) return Value::integer(v.rawBool() ? 1 : 0);
  return v;
}

// Plus joins two texts, while minus reads them as numbers: '12' + '3' is '123' and '12' - '3' is
// 9. Nulls do not arrive here, since eval returns before the call.
Value addValues(const Value& l0, const Value& r0, bool subtract) {
  if (!subtract && l0.type() == Type::Text && r0.type() == Type::Text)
    return Value::text(l0.rawText() + r0.rawText());
  // A text beside a date is read as a date, beside anything else as a number.
  auto operand = [](const Value& v, const Value& other) {
    return v.type() == Type::Text && other.type() == Type::Date ? Value::date(v.toDate()) : numeric(v);
  };
  const Value l = operand(l0, r0), r = operand(r0, l0);
  if (l.type() == Type::Integer && r.type() == Type::Integer) {
    qint64 out = 0;
    const bool over = subtract ? __builtin_sub_overflow(l.rawInt(), r.rawInt(), &out)
                               : __builtin_add_overflow(l.rawInt(), r.rawInt(), &out);
    // Integers stay exact while the result fits into 64 bits; otherwise it is computed again below
    // in floating point.
    if (!over) return Value::integer(out);
  }
  const double d = subtract ? l.toFloat() - r.toFloat() : l.toFloat() + r.toFloat();
  // A date moved by days stays a date; the distance of two dates is a number of days.
  const bool ld = l.type() == Type::Date, rd = r.type() == Type::Date;
  // Holds when exactly one side is a date and that date is not being subtracted. A date plus or
  // minus 5 is a date, as is 5 plus a date, but 5 minus a date is a plain number.
  if (ld != rd && !(subtract && rd)) return Value::date(d);
  return Value::number(d);
}

}  // namespace

// ---- Args

Value Args::value(int i) const {
  // The parser does not check the number of arguments against the function. A missing one is
  // noticed when the function asks for it.
  if (i < 0 || i >= count()) throw Error(QStringLiteral("Не хватает аргумента %1").arg(i + 1));
  // Evaluates anew at each request, so a function that needs a value twice keeps it in a local
  // variable.
  return ev_.eval(nodes_[i]);
}

// Gives the argument as written, without evaluating it. An index out of range yields an empty text
// here, where value raises an error.
QString Args::text(int i) const { return i >= 0 && i < count() ? nodes_[i]->source : QString(); }

// ---- Evaluator

Evaluator::Evaluator(DatasetRegistry* datasets, QString owner) : datasets_(datasets) {
  setOwner(owner);
  // The clock is read once, so DATE and TIME stay the same for the life of the evaluator.
  const QDateTime local = QDateTime::currentDateTime();
  // The local clock reading is relabelled as UTC, so that no time zone or daylight saving shift
  // applies to it.
  now_ = Value::fromVariant(QDateTime(local.date(), local.time(), Qt::UTC)).rawFloat();
}
Evaluator::~Evaluator() = default;

// Both spellings are kept: findDataset passes the plain one to find, while field uses the
// upper-case one with findUpper and avoids a conversion per field read.
void Evaluator::setOwner(const QString& owner) {
  owner_ = owner;
  ownerUpper_ = owner.toUpper();
}

// Stores the text without parsing it, so a faulty expression is accepted here and reported on use.
// A name set before, in whatever case, gets the new expression.
void Evaluator::setVariable(const QString& name, const QString& expression) {
  variables_.insert(name.toUpper(), expression);
}
void Evaluator::clearVariables() { variables_.clear(); }
bool Evaluator::hasVariable(const QString& name) const { return variables_.contains(name.toUpper()); }

// The shared pointer keeps the tree alive for its caller even when a nested evaluation empties the
// cache in the meantime.
std::shared_ptr<const Evaluator::Compiled> Evaluator::compile(const QString& expression) {
  const quint64 gen = registry().generation;
  if (gen != libraryGeneration_) {
    cache_.clear();
    libraryGeneration_ = gen;
  }
  const auto it = cache_.constFind(expression);
  if (it != cache_.constEnd()) return *it;
  auto c = std::make_shared<Compiled>();
  // A parse error leaves before the insert, so a faulty text is not cached and is parsed again on
  // its next use.
  c->root = Parser(expression).parseAll();
  // A long text is rarely evaluated twice; it is not kept.
  if (expression.size() > kMaxCachedLength) return c;
  if (cache_.size() >= kMaxCacheEntries) cache_.clear();
  cache_.insert(expression, c);
  return c;
}

// An empty text gives null, whereas evaluate reports it as an error. A text that as a whole names
// a variable is looked up first, which also reaches names the grammar could not read, such as one
// with a blank inside.
Value Evaluator::calc(const QString& text) {
  if (text.isEmpty()) return {};
  const QString upper = text.toUpper();
  if (variables_.contains(upper)) {
    try {
      return variable(upper);
    } catch (const Error& e) {
      // Within a running evaluation the error passes unchanged. The outermost call adds the
      // expression text, so the message is wrapped once.
      if (depth_ > 0) throw;
      throw Error(QStringLiteral("Ошибка в выражении \"%1\": %2").arg(shortened(text), e.message()));
    }
  }
  return evaluate(text);
}

Value Evaluator::evaluate(const QString& expression) {
  // A depth above zero means that a function or variable now being evaluated has called back. The
  // limit still applies, but wrapping the error is left to the outermost call.
  if (depth_ > 0) {
    DepthGuard g(depth_);
    const auto c = compile(expression);
    return eval(c->root.get());
  }
  try {
    DepthGuard g(depth_);
    const auto c = compile(expression);
    return eval(c->root.get());
  } catch (const Error& e) {
    throw Error(QStringLiteral("Ошибка в выражении \"%1\": %2").arg(shortened(expression), e.message()));
  }
}

Value Evaluator::variable(const QString& upperName) {
  const auto it = variables_.constFind(upperName);
  // A stored variable named DATE or TIME takes precedence over the built-in one. The whole part of
  // now_ is the day and the fraction the time: 45000.75 gives DATE 45000 and TIME 0.75, which is
  // 18:00.
  if (it == variables_.constEnd() && upperName == u"DATE") return Value::date(std::trunc(now_));
  if (it == variables_.constEnd() && upperName == u"TIME") return Value::date(now_ - std::trunc(now_));
  // The yes/no words, as the program writes them into variables and stored initial values.
  if (it == variables_.constEnd() && upperName == u"TRUE") return Value::boolean(true);
  if (it == variables_.constEnd() && upperName == u"FALSE") return Value::boolean(false);
  if (it == variables_.constEnd()) throw Error(QStringLiteral("Неизвестная переменная %1").arg(upperName));
  // Catches loops through other variables too. With A defined as B + 1 and B as A, the second
  // request for A finds it listed and stops long before the depth limit.
  if (active_.contains(upperName))
    throw Error(QStringLiteral("Переменная %1 ссылается сама на себя").arg(upperName));
  // Taken as a copy, because a function called during evaluation may change variables_ and
  // invalidate the iterator.
  const QString expression = *it;
  if (expression.isEmpty()) return {};
  // Comes before the append: if the guard throws, the name has not been listed yet and needs no
  // removal.
  DepthGuard g(depth_);
  active_.append(upperName);
  try {
    const auto c = compile(expression);
    Value v = eval(c->root.get());
    active_.removeLast();
    return v;
  } catch (...) {
    // The name must go on failure as well, or later uses of the variable would be reported as
    // referring to itself.
    active_.removeLast();
    throw;
  }
}

// Takes a reference without its field: ds is sought under the evaluator's own owner, form.ds under
// form. The result is null when the evaluator has no registry.
Dataset* Evaluator::findDataset(const QString& reference) const {
  if (!datasets_) return nullptr;
  const qsizetype dot = reference.indexOf(u'.');
  if (dot < 0) return datasets_->find(owner_, reference);
  return datasets_->find(reference.left(dot), reference.mid(dot + 1));
}

Value Evaluator::field(const Node* n) {
  // The parser has already put both names in upper case, as findUpper requires.
  Dataset* ds = datasets_ ? datasets_->findUpper(n->form.isEmpty() ? ownerUpper_ : n->form, n->ds) : nullptr;
  if (!ds) {
    const QString ref = n->form.isEmpty() ? n->ds : n->form + u'.' + n->ds;
    throw Error(QStringLiteral("Неизвестный набор данных %1").arg(ref));
  }
  // Checked here so that the message can name the dataset, because a Dataset does not know its own
  // name.
  if (!ds->isOpen()) throw Error(QStringLiteral("Набор данных %1 закрыт").arg(n->ds));
  return ds->field(n->name);
}

// The order sets the precedence: functionOverride can replace even a standard function, the
// libraries come next, and userFunction is asked about names they do not have. A handler that
// returns false passes the call on.
Value Evaluator::call(const Node* n) {
  Args args(*this, n->argPtrs);
  if (functionOverride) {
    Value result;
    if (functionOverride(n->name, args, result)) return result;
  }
  if (const FunctionInfo* f = findFunction(n->name)) return f->call(args);
  // A userFunction that returns true without setting the result yields 0.
  Value result = Value::integer(0);
  if (userFunction && userFunction(n->name, args, result)) return result;
  throw Error(QStringLiteral("Неизвестная функция %1").arg(n->name));
}

// Finds calls of the given functions without computing anything. The names must be in upper case,
// since they are compared with the parser's.
std::vector<Evaluator::CallSite> Evaluator::callsIn(const QString& text, const QSet<QString>& names) {
  std::vector<CallSite> out;
  QStringList seen;
  collectCallsOfText(text, names, seen, out);
  return out;
}

// Treats the text as calc does: one that names a variable stands for that variable's expression.
// seenVariables lets a variable be entered once, which ends cycles and keeps its calls from being
// listed twice.
void Evaluator::collectCallsOfText(const QString& text, const QSet<QString>& names, QStringList& seenVariables,
                                   std::vector<CallSite>& out) {
  if (text.isEmpty()) return;
  const QString upper = text.toUpper();
  if (variables_.contains(upper)) {
    if (seenVariables.contains(upper)) return;
    seenVariables.append(upper);
    collectCallsOfText(variables_.value(upper), names, seenVariables, out);
    return;
  }
  std::shared_ptr<const Compiled> c;
  try {
    c = compile(text);
  } catch (const Error&) {
    // A text that does not parse adds no calls and does not stop the search in the others.
    return;
  }
  collectCalls(c->root.get(), names, seenVariables, out);
}

void Evaluator::collectCalls(const Node* n, const QSet<QString>& names, QStringList& seenVariables, std::vector<CallSite>& out) {
  if (!n) return;
  switch (n->op) {
    case Op::Var:
      // Built-in words and unknown names are passed over here, although an unknown one would fail
      // in evaluation.
      if (variables_.contains(n->name) && !seenVariables.contains(n->name)) {
        seenVariables.append(n->name);
        collectCallsOfText(variables_.value(n->name), names, seenVariables, out);
      }
      return;
    case Op::Call:
      if (names.contains(n->name)) {
        CallSite site{n->name, {}};
        for (const Node* a : n->argPtrs) site.args << a->source;
        out.push_back(std::move(site));
        // The arguments of a call that was found are not searched. If SUM is wanted, SUM(SUM(x))
        // gives one site with SUM(x) as its argument.
        return;
      }
      for (const Node* a : n->argPtrs) collectCalls(a, names, seenVariables, out);
      return;
    default:
      // Constants and fields have no operands, so both calls end at the null test above.
      collectCalls(n->a.get(), names, seenVariables, out);
      collectCalls(n->b.get(), names, seenVariables, out);
  }
}

Value Evaluator::eval(const Node* n) {
  switch (n->op) {
    case Op::Const: return n->constant;
    case Op::Var: return variable(n->name);
    case Op::Field: return field(n);
    case Op::Call: return call(n);
    default: break;
  }
  // Handled apart from the other operators because the left side may settle the result, in which
  // case the right side is not evaluated and cannot fail.
  if (n->op == Op::And || n->op == Op::Or) {
    const Value l = eval(n->a.get());
    // A null on the left gives null whatever the right side holds. A null on the right matters
    // only if the left has not decided: false and null is false, true and null is null.
    if (l.isNull()) return {};
    const bool lb = l.toBool();
    if (n->op == Op::And && !lb) return Value::boolean(false);
    if (n->op == Op::Or && lb) return Value::boolean(true);
    const Value r = eval(n->b.get());
    if (r.isNull()) return {};
    return Value::boolean(r.toBool());
  }
  const Value l = eval(n->a.get());
  switch (n->op) {
    case Op::Not: return l.isNull() ? Value() : Value::boolean(!l.toBool());
    case Op::Pos: return l.isNull() ? Value() : numeric(l);
    case Op::Neg: {
      if (l.isNull()) return {};
      const Value v = numeric(l);
      // The lowest qint64 has no positive counterpart, so it is negated in floating point.
      if (v.type() == Type::Integer && v.rawInt() != std::numeric_limits<qint64>::min())
        return Value::integer(-v.rawInt());
      return Value::number(-v.toFloat());
    }
    default: break;
  }
  // Unary operations have returned by now; their b is null and must not be evaluated.
  const Value r = eval(n->b.get());
  switch (n->op) {
    // Comparisons stand before the null test below, so a null operand goes to compare and the
    // result is a boolean.
    case Op::Eq: return Value::boolean(compare(l, r) == 0);
    case Op::Ne: return Value::boolean(compare(l, r) != 0);
    case Op::Lt: return Value::boolean(compare(l, r) < 0);
    case Op::Gt: return Value::boolean(compare(l, r) > 0);
    case Op::Le: return Value::boolean(compare(l, r) <= 0);
    case Op::Ge: return Value::boolean(compare(l, r) >= 0);
    default: break;
  }
  // Covers all the arithmetic below and precedes the zero checks: null / 0 is null, not a division
  // error.
  if (l.isNull() || r.isNull()) return {};
  switch (n->op) {
    case Op::Add: return addValues(l, r, false);
    case Op::Sub: return addValues(l, r, true);
    case Op::Mul: {
      const Value a = numeric(l), b = numeric(r);
      qint64 out = 0;
      // An overflowing product is computed again in floating point, as in addValues.
      if (a.type() == Type::Integer && b.type() == Type::Integer && !__builtin_mul_overflow(a.rawInt(), b.rawInt(), &out))
        return Value::integer(out);
      return Value::number(a.toFloat() * b.toFloat());
    }
    case Op::Div: {
      // Divides in floating point even for two integers: 7 / 2 is 3.5, and 6 / 2 is the number 3
      // rather than an integer.
      const double d = r.toFloat();
      if (d == 0) divisionByZero();
      return Value::number(l.toFloat() / d);
    }
    case Op::IntDiv:
    case Op::Mod: {
      const qint64 a = l.toInt(), b = r.toInt();
      if (b == 0) divisionByZero();
      // The lowest qint64 divided by -1 does not fit into 64 bits, and the C++ operators are
      // undefined for it. That quotient is given as the lowest value itself, and a remainder by -1
      // is 0.
      if (b == -1) return Value::integer(n->op == Op::Mod ? 0 : (a == std::numeric_limits<qint64>::min() ? a : -a));
      // The quotient is cut toward zero and the remainder takes the sign of the dividend: -7 div 3
      // is -2 and -7 mod 3 is -1.
      return Value::integer(n->op == Op::Mod ? a % b : a / b);
    }
    default: break;
  }
  // Reached only by an operation that was added to Op without a case here.
  throw Error(QStringLiteral("Неизвестная операция"));
}

// ---- Standard functions

namespace {

// Converts to days and on to a calendar date; the time of day is dropped.
QDate dateOf(const Value& v) { return Value::date(v.toDate()).toVariant().toDateTime().date(); }

class StandardLibrary : public FunctionLibrary {
 public:
  // An entry holds the name, the category, the usage text and the body. Names are written in upper
  // case because findFunction compares exactly.
  std::vector<FunctionInfo> functions() const override {
    const QString cat = QStringLiteral("Стандартные");
    auto str = [](Args& a, int i) { return textOf(a.value(i)); };
    return {
        {QStringLiteral("IF"), cat, QStringLiteral("IF(<Условие>, <Да>, <Нет>)"),
         [](Args& a) {
           const Value c = a.value(0);
           // A null condition counts as no. Only the chosen branch is evaluated, so IF(x = 0, 0, 1
           // / x) does not divide by zero.
           return (!c.isNull() && c.toBool()) ? a.value(1) : a.value(2);
         }},
        {QStringLiteral("STR"), cat, QStringLiteral("STR(<Значение>)"),
         [](Args& a) {
           const Value v = a.value(0);
           // Null becomes an empty text, which lets it be joined to other text; plus with a bare
           // null would give null.
           return Value::text(v.isNull() ? QString() : v.toText());
         }},
        {QStringLiteral("INT"), cat, QStringLiteral("INT(<Число>)"),
         [](Args& a) {
           const Value v = a.value(0);
           if (v.isNull()) return Value();
           if (v.type() == Type::Integer) return v;
           // Cuts toward zero, so -2.7 gives -2. The value is already whole when it reaches the
           // rounding, which merely converts it.
           return Value::integer(roundHalfEven(std::trunc(v.toFloat())));
         }},
        {QStringLiteral("FRAC"), cat, QStringLiteral("FRAC(<Число>)"),
         [](Args& a) {
           const Value v = a.value(0);
           if (v.isNull()) return Value();
           const double d = v.toFloat();
           // The sign is kept: -2.75 gives -0.75.
           return Value::number(d - std::trunc(d));
         }},
        {QStringLiteral("ROUND"), cat, QStringLiteral("ROUND(<Число>)"),
         [](Args& a) {
           const Value v = a.value(0);
           return v.isNull() ? Value() : Value::integer(v.toInt());
         }},
        {QStringLiteral("COPY"), cat, QStringLiteral("COPY(<Строка>, <Позиция>, <Длина>)"),
         [str](Args& a) {
           const QString s = str(a, 0);
           qint64 from = a.value(1).toInt(), len = a.value(2).toInt();
           // Positions count from one. A start below that is moved to 1 without shortening the
           // length, so COPY('ABC', -1, 2) gives AB.
           if (from < 1) from = 1;
           if (len <= 0 || from > s.size()) return Value::text(QString());
           // COPY('ABCDE', 2, 3) takes three characters from index 1, BCD. The length is capped at
           // the text's size, so a huge one simply reads to the end.
           return Value::text(s.mid(from - 1, std::min<qint64>(len, s.size())));
         }},
        {QStringLiteral("POS"), cat, QStringLiteral("POS(<Подстрока>, <Строка>)"),
         [str](Args& a) {
           const QString sub = str(a, 0), s = str(a, 1);
           // indexOf finds an empty text at index 0, which would be reported as position 1.
           if (sub.isEmpty()) return Value::integer(0);
           // indexOf gives -1 when nothing is found, so the result is 0; otherwise it is a
           // position counted from one.
           return Value::integer(s.indexOf(sub) + 1);
         }},
        {QStringLiteral("LENGTH"), cat, QStringLiteral("LENGTH(<Строка>)"),
         [str](Args& a) { return Value::integer(str(a, 0).size()); }},
        {QStringLiteral("UPPERCASE"), cat, QStringLiteral("UPPERCASE(<Строка>)"),
         [str](Args& a) { return Value::text(str(a, 0).toUpper()); }},
        {QStringLiteral("LOWERCASE"), cat, QStringLiteral("LOWERCASE(<Строка>)"),
         [str](Args& a) { return Value::text(str(a, 0).toLower()); }},
        {QStringLiteral("TRIM"), cat, QStringLiteral("TRIM(<Строка>)"),
         [str](Args& a) { return Value::text(str(a, 0).trimmed()); }},
        {QStringLiteral("MIN"), cat, QStringLiteral("MIN(<Значение>, <Значение>)"),
         [](Args& a) {
           const Value x = a.value(0), y = a.value(1);
           // The chosen value is returned with its own type, and on a tie the first argument wins,
           // as in MAX.
           return compare(x, y) <= 0 ? x : y;
         }},
        {QStringLiteral("MAX"), cat, QStringLiteral("MAX(<Значение>, <Значение>)"),
         [](Args& a) {
           const Value x = a.value(0), y = a.value(1);
           return compare(x, y) >= 0 ? x : y;
         }},
        {QStringLiteral("DAYOF"), cat, QStringLiteral("DAYOF(<Дата>)"),
         [](Args& a) { return Value::integer(dateOf(a.value(0)).day()); }},
        {QStringLiteral("MONTHOF"), cat, QStringLiteral("MONTHOF(<Дата>)"),
         [](Args& a) { return Value::integer(dateOf(a.value(0)).month()); }},
        {QStringLiteral("YEAROF"), cat, QStringLiteral("YEAROF(<Дата>)"),
         [](Args& a) { return Value::integer(dateOf(a.value(0)).year()); }},
        {QStringLiteral("FORMATFLOAT"), cat, QStringLiteral("FORMATFLOAT(<Формат>, <Число>)"),
         [str](Args& a) {
           const QString f = str(a, 0);
           const Value v = a.value(1);
           return v.isNull() ? Value::text(QString()) : Value::text(formatFloat(f, v.toFloat()));
         }},
        {QStringLiteral("FORMATDATETIME"), cat, QStringLiteral("FORMATDATETIME(<Формат>, <Дата>)"),
         [str](Args& a) {
           const QString f = str(a, 0);
           const Value v = a.value(1);
           return v.isNull() ? Value::text(QString()) : Value::text(formatDateTime(f, v.toDate()));
         }},
    };
  }
};

}  // namespace

namespace {

// What a FORMATFLOAT format says, read once per format text: reports format every money
// field of every row with the same few formats.
struct FloatFormat {
  QString prefix, suffix;
  bool group = false;
  // "#,##0.00" gives grouping, one whole digit at least, and exactly two decimals.
  int minInt = 0, minFrac = 0, maxFrac = 0;
  bool plain = false;  // an empty format: the plain text form
};

FloatFormat readFloatFormat(const QString& format) {
  FloatFormat out;
  // The first section only; sections for negatives and zero are not used by our templates.
  const QString f = format.section(u';', 0, 0);
  if (f.isEmpty()) {
    out.plain = true;
    return out;
  }
  const qsizetype point = f.indexOf(u'.');
  const QStringView intPart = point < 0 ? QStringView(f) : QStringView(f).left(point);
  const QStringView fracPart = point < 0 ? QStringView() : QStringView(f).mid(point + 1);
  out.group = intPart.contains(u',');
  out.minInt = int(intPart.count(u'0'));
  // Zeros are decimals that must appear, # marks optional ones: 0.0# shows at least one and at
  // most two.
  out.minFrac = int(fracPart.count(u'0'));
  out.maxFrac = out.minFrac + int(fracPart.count(u'#'));
  // Text before the first and after the last digit placeholder stays as written.
  qsizetype firstPh = 0;
  while (firstPh < intPart.size() && intPart[firstPh] != u'0' && intPart[firstPh] != u'#' && intPart[firstPh] != u',') ++firstPh;
  out.prefix = intPart.left(firstPh).toString();
  // Becomes -1 when the part after the point has no placeholder; the suffix is then that whole
  // part.
  qsizetype lastPh = fracPart.size() - 1;
  while (lastPh >= 0 && fracPart[lastPh] != u'0' && fracPart[lastPh] != u'#') --lastPh;
  out.suffix = fracPart.mid(lastPh + 1).toString();
  return out;
}

// The reference points into a table kept per thread, and a later call with a new format may
// invalidate it. formatFloat therefore finishes with it before asking again.
const FloatFormat& floatFormat(const QString& format) {
  constexpr qsizetype kMaxKept = 256;
  thread_local QHash<QString, FloatFormat> kept;
  auto it = kept.constFind(format);
  if (it != kept.constEnd()) return *it;
  if (kept.size() >= kMaxKept) kept.clear();
  return *kept.insert(format, readFloatFormat(format));
}

}  // namespace

QString formatFloat(const QString& format, double value) {
  const FloatFormat& f = floatFormat(format);
  if (f.plain) return floatText(value);
  // Rounds to the most decimals allowed, without the sign, which is decided later from the rounded
  // digits.
  const QString digits = QString::number(std::fabs(value), 'f', f.maxFrac);
  const qsizetype point = digits.indexOf(u'.');
  QStringView whole = point < 0 ? QStringView(digits) : QStringView(digits).left(point);
  QStringView frac = point < 0 ? QStringView() : QStringView(digits).mid(point + 1);
  while (frac.size() > f.minFrac && frac.endsWith(u'0')) frac.chop(1);
  // With no 0 before the point a lone zero is left out: 0.5 under "#.00" becomes ",50".
  if (whole == u"0" && f.minInt == 0) whole = {};
  const qsizetype pad = std::max<qsizetype>(0, f.minInt - whole.size());
  const qsizetype wholeSize = whole.size() + pad;
  bool nonZero = false;
  for (QChar c : whole) nonZero = nonZero || (c != u'0');
  for (QChar c : frac) nonZero = nonZero || (c != u'0');
  // A value that rounds to zero loses its minus: -0.001 under "0.00" gives "0,00".
  const bool negative = value < 0 && nonZero;

  QString out;
  out.reserve(f.prefix.size() + f.suffix.size() + wholeSize + wholeSize / 3 + frac.size() + 2);
  out += f.prefix;
  if (negative) out += u'-';
  for (qsizetype i = 0; i < wholeSize; ++i) {
    // A no-break space goes in wherever a multiple of three digits remains. 1234.5 under
    // "#,##0.00" has four whole digits, so it falls after the first and gives 1 234,50.
    if (f.group && i > 0 && (wholeSize - i) % 3 == 0) out += QChar(0x00A0);
    // The first pad places are zeros that the format demands: 7 under "000" gives 007.
    out += i < pad ? QChar(u'0') : whole[i - pad];
  }
  if (!frac.isEmpty()) {
    out += u',';
    out += frac;
  }
  out += f.suffix;
  return out;
}

// Replaces runs of the letters d, m, y, h, n and s, in either case, and copies the rest. Minutes
// are n, since m stands for the month: "dd.mm.yyyy hh:nn" gives 05.03.2024 09:07.
QString formatDateTime(const QString& format, double days) {
  static const char* const kMonths[] = {"Январь", "Февраль", "Март",     "Апрель",  "Май",    "Июнь",
                                        "Июль",   "Август",  "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};
  const QDateTime dt = Value::date(days).toVariant().toDateTime();
  const QDate d = dt.date();
  const QTime t = dt.time();
  auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
  QString out;
  qsizetype i = 0;
  // Length of the run of one letter from the current position. It does not move i; the loop does
  // so after writing the value.
  auto run = [&](QChar c) {
    qsizetype n = 0;
    while (i + n < format.size() && format[i + n].toLower() == c) ++n;
    return n;
  };
  while (i < format.size()) {
    const QChar c = format[i].toLower();
    if (format[i] == u'\'' || format[i] == u'"') {
      const QChar q = format[i];
      qsizetype end = format.indexOf(q, i + 1);
      // An unclosed quote takes the rest of the format literally; i then lands past the end and
      // the loop stops.
      if (end < 0) end = format.size();
      out += format.mid(i + 1, end - i - 1);
      i = end + 1;
      continue;
    }
    // Zero marks a character that is no placeholder, which sends it to the last branch to be
    // copied.
    const qsizetype n = (c == u'd' || c == u'm' || c == u'y' || c == u'h' || c == u'n' || c == u's') ? run(c) : 0;
    if (c == u'd' && n > 0) out += n == 1 ? QString::number(d.day()) : two(d.day());
    else if (c == u'm' && n >= 4) out += QString::fromUtf8(kMonths[d.month() - 1]);
    else if (c == u'm' && n > 0) out += n == 1 ? QString::number(d.month()) : two(d.month());
    else if (c == u'y' && n > 0) out += n <= 2 ? two(d.year() % 100) : QString::number(d.year()).rightJustified(4, u'0');
    else if (c == u'h' && n > 0) out += n == 1 ? QString::number(t.hour()) : two(t.hour());
    else if (c == u'n' && n > 0) out += n == 1 ? QString::number(t.minute()) : two(t.minute());
    else if (c == u's' && n > 0) out += n == 1 ? QString::number(t.second()) : two(t.second());
    else {
      out += format[i];
      i += 1;
      continue;
    }
    i += n;
  }
  return out;
}

// Returns one shared instance, so its address can be used with unregisterLibrary.
std::shared_ptr<FunctionLibrary> standardLibrary() {
  static auto lib = std::make_shared<StandardLibrary>();
  return lib;
}

}  // namespace expr
