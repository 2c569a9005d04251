#pragma once
// The car XML: everything about the chosen cars (counterparties, payments, storage place,
// responsible worker, advertising source, currencies, equipment) as one XML document, the
// source of every export chain. Workers appear by id and name only.

#include <QByteArray>
#include <QList>
#include <QString>

class SelectionSource;

// The document (UTF-8, indented) for the cars with these ids, in this order, read through the
// data module's connection.
QByteArray CarsXmlDocument(const QList<int>& carIds);

// The cars selected in the view are written to the selection and locked for the time of the
// build, and released afterwards on every path, errors included. Empty when the selection was
// refused (the user has been told why).
QByteArray ExportCarsXML(SelectionSource& cars);
