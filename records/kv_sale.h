#pragma once
// The sale and reserve window over the cars in the data module's "selected" dataset.

class QWidget;

// Shows TfmSale modally for the main window's folder (0 stock: a new sale or reservation,
// 1 sold: the existing sale, 3 reserve: a reservation to sell); returns its Tag (1 saved, 0 not).
int ExecuteSale(QWidget* parent, int currentFolder);
