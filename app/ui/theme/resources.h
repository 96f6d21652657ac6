#pragma once
// The interface's compiled-in resources (symbols, the vop picture, the fonts) live in a static
// library, whose resource initialisers the linker may drop; this registers them explicitly.

namespace kivo::ui {

// Safe to call any number of times.
void initUiResources();

}  // namespace kivo::ui
