#pragma once
// The bar codes text objects of documents need: Code 128 (set C for an even run of digits,
// set B otherwise) and EAN-13 (twelve digits, or thirteen with a right check digit).

#include <QString>

#include <vector>

namespace report {

// The modules of the code from left to right, true for a bar; raises Error for a text the
// type cannot carry.
std::vector<bool> barcodeModules(const QString& type, const QString& text);

// The digits printed under an EAN-13 code: the text with its check digit.
QString ean13Text(const QString& text);

}  // namespace report
