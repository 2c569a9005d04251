#pragma once
// Building layouts in tests of the report engine and its designer.

#include <vector>

#include "platform/report/report.h"

namespace report_layouts {

inline report::Band band(report::BandType type, const QString& name, double height, std::vector<report::ReportObject> objects = {},
                         const QString& dataset = {}) {
  report::Band b;
  b.type = type;
  b.name = name;
  b.height = height;
  b.dataset = dataset;
  b.objects = std::move(objects);
  return b;
}

}  // namespace report_layouts
