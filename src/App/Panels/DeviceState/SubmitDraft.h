#pragma once

// The draft of a one-line field whose edits reach its owner only on Return: typing changes the
// draft alone, Return hands the draft (spaces and tabs trimmed from both ends) to the owner, and a
// change of the owner's value replaces the draft, so an unsubmitted edit is dropped when another
// device is shown and the stored value comes back after a successful submission.
//
//   SubmitDraft zone([&](std::string text) { conditions.setTimeZone(text); });
//   zone.setText("Europe/Oslo");   // the value in force: the draft shows it
//   zone.edit("  Asia/Tokyo ");    // typing
//   zone.submit();                 // hands "Asia/Tokyo" to the owner; the draft stays as typed
//
// Main thread only.

#include <functional>
#include <optional>
#include <string>

namespace obrisk {

class SubmitDraft {
public:
    explicit SubmitDraft(std::function<void(std::string)> submit);

    const std::string& draft() const { return draft_; }
    // The person typed: only the draft changes.
    void edit(std::string text);
    // The owner's value now; the first value and every later change replace the draft, an equal
    // value leaves an edit alone.
    void setText(const std::string& text);
    // Return: the trimmed draft goes to the owner, also when it is empty or equals the value in force.
    void submit();
    // The owner's next value replaces the draft even when it equals the last one (another device
    // whose value reads the same).
    void forgetValue();

private:
    std::function<void(std::string)> submit_;
    std::optional<std::string> text_;
    std::string draft_;
};

} // namespace obrisk
