#include "DialogueObserver.h"

#include <atomic>

namespace ruvpos {
namespace {

std::atomic<DialogueObserver*> current{nullptr};

} // namespace

void observeDialogues(DialogueObserver* observer) {
    current.store(observer);
}

DialogueObserver* dialogueObserver() {
    return current.load();
}

} // namespace ruvpos
