#pragma once
// What a long run of the document generator reports and how it learns of a cancel. The
// generator sees only this interface, so it runs headless in tests and under a progress window
// in the program.

#include <QString>

class TubwdProgress {
 public:
  virtual ~TubwdProgress() = default;
  // A new step: its caption and the number of positions it will pass through (0: unknown).
  virtual void Start(const QString& caption, int max) = 0;
  virtual void Position(int pos) = 0;
  // True once the user asked to stop; the generator stops at its next check.
  virtual bool Cancelled() = 0;
  virtual void Finish() = 0;
};

// Reports nowhere and never cancels.
class TubwdNoProgress : public TubwdProgress {
 public:
  void Start(const QString&, int) override {}
  void Position(int) override {}
  bool Cancelled() override { return false; }
  void Finish() override {}
};
