#pragma once
// The bridge from the core's log records to Python's logging module.

namespace navolith::py {

// Installs the bridge as the core's log receiver with the threshold debug. When
// logging cannot be imported, or a receiver is installed already (a second
// initialisation of the module), one warning record says so through whatever receiver
// is installed. Never fails.
void connect_core_log();

}  // namespace navolith::py
