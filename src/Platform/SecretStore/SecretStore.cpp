#include "Platform/SecretStore/SecretStore.h"

namespace obrisk {

// Defined here so that the interface's type information lives in one library.
SecretStore::~SecretStore() = default;

} // namespace obrisk
