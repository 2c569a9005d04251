#pragma once
// The car commands of the main window. Each works on the main window's current car or on its
// selection (SelectionScope through TfmMain::OpenSelectedCars) and releases the selection and
// the locks on every path.

class TfmMain;

// "Добавить", "Добавить такой же", "Изменить": the car card on a new car, a copy, the current car.
void CarNewExecute(TfmMain* main);
void CarCopyExecute(TfmMain* main);
void CarEditExecute(TfmMain* main);
// "Удалить", "Продать"/"Продажа"/"Резерв", "Переместить", "Вернуть на склад".
void CarDelExecute(TfmMain* main);
void CarSaleExecute(TfmMain* main);
void CarMoveExecute(TfmMain* main);
void CarReturnExecute(TfmMain* main);
