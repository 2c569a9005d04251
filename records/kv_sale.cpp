// Placeholder until the sale window exists.
#include "records/kv_sale.h"

int ExecuteSale(QWidget*, int) { return 0; }
