/*
 * Builds the Submit-tab state, filling its form part from new_composer_form.
 */
#include "tabs/composer/composer_state.h"

namespace kelvane {

ComposerState new_composer_state() {
    ComposerState state;
    static_cast<ComposerForm&>(state) = new_composer_form();
    return state;
}

}  // namespace kelvane
