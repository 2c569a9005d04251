#pragma once
// The move from the old currency table (arbitrary ids) to DIR_CURR (ISO 4217 numeric codes):
// the proposed mapping, the rewrite of every stored currency id, and the copy of the old rates.

#include <QString>
#include <vector>

#include "dbupgrade/kv_update.h"

namespace dbupgrade {

struct CurrencyProposal {
  std::vector<CurrencyMapRow> rows;        // the old currencies in the server's order
  std::vector<CurrencyChoice> choices;     // DIR_CURR, enabled first, by name and abbreviation
  bool complete() const;
};

bool allCurrenciesMapped(const std::vector<CurrencyMapRow>& rows);

// Each old currency preset by its code: the rouble codes 'РУБ' and 'RUB' give the national
// currency 810, 'DM' gives 276, any other code the DIR_CURR row of that abbreviation.
CurrencyProposal proposeCurrencyMapping(db::Connection& connection);

// Maps the old currencies (asking the upgrader's mapper where the proposal is incomplete) and
// rewrites every stored old id. Raises "Не указаны соответствия валют" when cancelled; then
// nothing has been rewritten.
void migrateCurrencies(Upgrader& u);

// One CR row per pair and day from the old rate table, whose ids are already rewritten.
void copyOldRates(Upgrader& u);

// A mapping file: one "OLD_ID CODE" per line (blank, "=" or ";" between), CODE a DIR_CURR id
// or abbreviation; "#" starts a comment. Fills the rows it names; false with `error` when a
// line cannot be used.
bool applyCurrencyMapFile(const QString& path, std::vector<CurrencyMapRow>& rows,
                          const std::vector<CurrencyChoice>& choices, QString& error);

}  // namespace dbupgrade
