#pragma once
// The datasets that expressions reach by name: ds."FIELD" looks the dataset up among those of
// the evaluator's owner, form.ds."FIELD" among those of the owner named form.

#include <QHash>
#include <QString>

#include <functional>

#include "platform/expr/value.h"

namespace db {
class Query;
}

namespace expr {

// What an expression and an aggregate need of a dataset. Past the last record next() stays on
// it and sets eof().
class Dataset {
 public:
  virtual ~Dataset() = default;
  virtual bool isOpen() const = 0;
  // Closes the dataset and opens it again, so that it shows what the database holds now;
  // raises when it cannot be opened. A dataset held in memory has nothing to read again, nor
  // has one that the running unit of work has read with nothing written since.
  virtual void reopen();
  virtual void first() = 0;
  virtual void next() = 0;
  virtual bool eof() const = 0;
  virtual int bookmark() const = 0;
  virtual void gotoBookmark(int bookmark) = 0;
  virtual bool hasField(const QString& name) const = 0;
  virtual Value field(const QString& name) const = 0;  // raises Error for an unknown field
};

// Our Firebird dataset as an expression dataset; it does not own the query. beforeUse, when
// given, runs before every use: a detail that follows its master lazily catches up there.
class QueryDataset : public Dataset {
 public:
  explicit QueryDataset(db::Query& query, std::function<void()> beforeUse = {})
      : q_(query), beforeUse_(std::move(beforeUse)) {}
  bool isOpen() const override;
  void reopen() override;
  void first() override;
  void next() override;
  bool eof() const override;
  int bookmark() const override;
  void gotoBookmark(int bookmark) override;
  bool hasField(const QString& name) const override;
  Value field(const QString& name) const override;

 private:
  void use() const {
    if (beforeUse_) beforeUse_();
  }

  db::Query& q_;
  std::function<void()> beforeUse_;
};

// Names are compared without regard to case. The registry does not own the datasets: an owner
// removes its datasets before it frees them.
class DatasetRegistry {
 public:
  void add(const QString& owner, const QString& name, Dataset* dataset);
  void remove(const QString& owner, const QString& name);
  void removeOwner(const QString& owner);
  Dataset* find(const QString& owner, const QString& name) const;  // nullptr when none
  // The same for names already in upper case (the evaluator keeps them so).
  Dataset* findUpper(const QString& owner, const QString& name) const;

 private:
  QHash<QString, QHash<QString, Dataset*>> owners_;
};

// The dataset that the first field reference of an expression names: the Latin name run before
// the first dot that a double quote follows (with a further double quote somewhere after it);
// "form.ds" looks among the datasets of the owner form, a bare "ds" among those of root.
// nullptr when the expression holds no such reference or the name is not registered.
Dataset* findDatasetByRef(const QString& expression, const DatasetRegistry& registry, const QString& root);

}  // namespace expr
