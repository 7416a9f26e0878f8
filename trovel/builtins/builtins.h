// Start-up registration of every built-in component of the engine.
#pragma once

namespace trovel::builtins {

// Fills the registry tables with every built-in analysis component, date-time parser, key-value
// store and index type. Runs its work once per process (later calls return at once) and must be
// called before the first registry lookup; creating the engine's Config calls it. Each component
// package offers one explicit registration function, called from here in a fixed order, so the
// tables never depend on static initialisation or on what the linker kept.
void RegisterBuiltins();

}  // namespace trovel::builtins
