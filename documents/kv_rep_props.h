#pragma once
// The properties dialog of a report definition (REPS_INFO with its variables in REP_FIELDS):
// the document properties dialog for reports, with the report's master query and the "list"
// variables that take their items from a table or from a ";"-separated text.

#include "documents/kv_doc_props.h"

class TfmRepParams : public TDefParams {
  Q_OBJECT
 public:
  explicit TfmRepParams(db::Query& info, QWidget* parent = nullptr)
      : TDefParams(DefinitionKind::Reports, info, parent) {}
};
