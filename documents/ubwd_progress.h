#pragma once
// What a long run of the document generator reports and how it learns of a cancel. The
// generator sees only this interface, so it runs headless in tests and under the progress
// window (ubwd_progress_window.h) in the program. One object serves one run.

#include <QString>

class TubwdProgress {
 public:
  virtual ~TubwdProgress() = default;
  // A run begins: steps is the number of step captions it may show; the cancel flag is clear.
  virtual void Start(int steps) = 0;
  // A new step: advances the bar by one and shows the caption, in a window shown once the run
  // has gone on for a moment.
  virtual void Step(const QString& caption) = 0;
  // Lets pending window messages run, so that a Cancel button and Esc work; true once the
  // user asked to stop. The generator asks before every step, value and inserted row.
  virtual bool Cancelled() = 0;
  // The run is over or cancelled: hide the window.
  virtual void Finish() = 0;
};

// Reports nowhere and never cancels.
class TubwdNoProgress : public TubwdProgress {
 public:
  void Start(int) override {}
  void Step(const QString&) override {}
  bool Cancelled() override { return false; }
  void Finish() override {}
};
