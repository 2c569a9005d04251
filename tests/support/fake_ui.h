#pragma once
// Scripted stand-ins for the message boxes and modal windows: tests read what was shown and
// decide what the user answers.

#include <QDialog>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>

#include "core/kv_ui.h"

class ScriptedMessages : public Messages {
 public:
  struct Shown {
    MsgKind kind;
    QString text;
    QString caption;
    MsgButtons buttons;
  };
  ScriptedMessages() { Messages::setInstance(this); }
  ~ScriptedMessages() override { Messages::setInstance(nullptr); }

  MsgAnswer show(MsgKind kind, const QString& text, MsgButtons buttons, const QString& caption) override {
    shown.push_back({kind, text, caption, buttons});
    if (!answers.empty()) {
      const MsgAnswer a = answers.front();
      answers.pop_front();
      return a;
    }
    switch (buttons) {
      case MsgButtons::Ok:
        return MsgAnswer::Ok;
      case MsgButtons::YesNo:
      case MsgButtons::YesNoDefaultNo:
        return MsgAnswer::No;
      default:
        return MsgAnswer::Cancel;
    }
  }
  QStringList texts() const {
    QStringList t;
    for (const auto& s : shown) t << s.text;
    return t;
  }

  std::deque<MsgAnswer> answers;
  std::vector<Shown> shown;
};

// Runs a scripted step on the dialog instead of showing it; the step sets the "tag".
class ScriptedModal : public ModalRunner {
 public:
  explicit ScriptedModal(std::function<void(QDialog&)> step) : step_(std::move(step)) {
    ModalRunner::setInstance(this);
  }
  ~ScriptedModal() override { ModalRunner::setInstance(nullptr); }
  int run(QDialog& dialog) override {
    step_(dialog);
    return dialog.property("tag").toInt();
  }

 private:
  std::function<void(QDialog&)> step_;
};
