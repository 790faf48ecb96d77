/*
 * Wraps the linked exports' addresses in one shared host, with no module file to load.
 */
#include "host/Host.h"
#include "module/Exports.h"

namespace bbw::host {

ModuleExports LinkedModuleExports() {
  ModuleExports exports;
  exports.initialize = &PelkoInitialize;
  exports.initializeExternals = &PelkoInitializeExternals;
  exports.initializeStatics = &PelkoInitializeStatics;
  exports.entry = &WeightGenerationJobEntry;
  return exports;
}

Host& LinkedHost() {
  static Host linked(LinkedModuleExports(), HostOptions{});
  // Rewrites the process-wide slot table, so no linked job may be running on another thread.
  linked.Bind();
  return linked;
}

}  // namespace bbw::host
