// Placeholder until the car card exists.
#include "records/kv_car_commands.h"

void CarNewExecute(TfmMain*) {}
void CarCopyExecute(TfmMain*) {}
void CarEditExecute(TfmMain*) {}
