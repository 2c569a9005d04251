#pragma once
// The data a designer's preview prepares over: the report's own datasets, variables and
// functions, where every dataset the layout names but cannot have (unknown, or closed and not
// to be opened) stands in as an empty one, so that its bands print empty while the title and
// the headers still render, and one note says which datasets are missing and why.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "platform/report/engine.h"

namespace report {

// The dataset references of a layout: band datasets, the per-record dataset, and the ds."FIELD"
// and form.ds."FIELD" references in texts, conditions and variables; each once, as written.
QStringList datasetReferences(const Layout& layout, const Environment& env, const PrepareOptions& options);

struct PreviewData {
  Environment environment;
  PrepareOptions options;
  QString note;  // empty when every dataset is there
  expr::DatasetRegistry registry;
  std::vector<std::unique_ptr<expr::Dataset>> standIns;
};

// openData, when given, is asked once to open what is closed or missing; what it raises
// becomes the reason in the note.
std::unique_ptr<PreviewData> previewData(const Layout& layout, const Environment& env, const PrepareOptions& options,
                                         const std::function<void()>& openData);

}  // namespace report
