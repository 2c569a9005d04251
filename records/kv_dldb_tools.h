#pragma once
// Tools that other windows call on car records: the text and value of a car's additional
// equipment, the workstation clock against the server's (record locks are judged by
// timestamps that different workstations write), and the list-price rates of the stock and
// catalogue cars whose rate follows the exchange rate.

#include <QDateTime>
#include <QString>
#include <functional>

// The names of the car's present equipment, joined with ", " in name order; a text longer
// than 255 characters is cut to 252 and "..." is appended.
QString CarComplectNames(int carID);
// The value of all the car's equipment rows, present or not.
double CarComplectSum(int carID);

// True when the workstation's clock is within 60 seconds of the server's, or the user let it be
// set to the server's time and that worked. The server's time that cannot be read (the server
// away) raises its error: the clocks are not compared then.
bool CheckServerClock();

// Locks, for the current user, every stock and catalogue car whose list-price rate follows the
// exchange rate. True when no other user holds a lock on such a car.
bool LockStockCars();

// Updates the list-price rate of one car (carID not 0, whatever its fixed-rate tick), or of
// every stock and catalogue car that follows the rate (carID 0), to the rate of the server's
// date. On failure message says why.
bool RecalcOutPriceRates(int carID, QString& message);
bool RecalcAllOutPriceRates(QString& message);

// ---- seams

// Sets the workstation's clock; true when the system accepted it. Empty: the data module's
// SetPCTime.
extern std::function<bool(const QDateTime& serverTime)> SetLocalClockHook;
// The rate dialog of one currency at one date against the national currency: shows rate,
// returns true with the entered rate in it when the user confirmed. Set by the dialog's unit;
// while empty a missing rate counts as not given.
extern std::function<bool(int currencyID, double& rate, const QDateTime& date)> CurrRateDialogHook;
