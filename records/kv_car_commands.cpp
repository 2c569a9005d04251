// Placeholder until the commands exist.
#include "records/kv_car_commands.h"

void CarDelExecute(TfmMain*) {}
void CarSaleExecute(TfmMain*) {}
void CarMoveExecute(TfmMain*) {}
void CarReturnExecute(TfmMain*) {}
