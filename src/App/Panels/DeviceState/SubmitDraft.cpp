#include "App/Panels/DeviceState/SubmitDraft.h"

#include "Runtime/Text.h"

namespace obrisk {

SubmitDraft::SubmitDraft(std::function<void(std::string)> submit) : submit_(std::move(submit)) { }

void SubmitDraft::edit(std::string text) {
    draft_ = std::move(text);
}

void SubmitDraft::setText(const std::string& text) {
    if (text_ == text) {
        return;
    }
    text_ = text;
    draft_ = text;
}

void SubmitDraft::submit() {
    if (submit_) {
        submit_(std::string(text::trim(draft_, text::blanks)));
    }
}

void SubmitDraft::forgetValue() {
    text_.reset();
}

} // namespace obrisk
