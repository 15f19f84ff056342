// Linked into every test program: the settings reader starts no version
// check against the product's download server. A test of the version check
// puts the routine back and points the download addresses at a server of its
// own on 127.0.0.1.
#include "foundation/settings.h"

namespace {
struct no_version_check {
  no_version_check() { version_check_routine = nullptr; }
} no_version_check_instance;
}  // namespace
