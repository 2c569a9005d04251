// The report dialog is the definition dialog of kv_doc_props for reports; this unit keeps
// its moc output apart.
#include "documents/kv_rep_props.h"
