#pragma once

namespace obrisk {

// Every executable calls this first: writes to a closed socket or pipe must fail with EPIPE,
// never kill the process.
void ignoreSigpipe();

} // namespace obrisk
