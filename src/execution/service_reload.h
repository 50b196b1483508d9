// Reading the definitions again while the supervisor runs, and pairing each
// running sub-service with what its files now say. What a reload does with
// the pairs is up to its caller; today it only checks that all of them read.
#pragma once

#include <vector>

#include "supervisor/service_set.h"

namespace norv {

class TSupervisor;

/// A running definition and the freshly read one of the same Name (null when
/// the files no longer hold it).
struct TReloadMatch {
  TSubService* Running;
  TSubService* Fresh;
};

/// The services folder read again, and the running definitions matched in it.
struct TReloadedServices {
  TSubServiceSet Fresh;  ///< owns the fresh definitions; never started
  std::vector<TReloadMatch> Matches;  ///< one per running definition, in list order
};

/// Reads every definition of the supervisor's services folder exactly as at
/// loading (GetServices: raises its errors for an invalid or duplicated
/// definition) and matches the running ones by Name. Changes nothing in the
/// running supervisor. Runs on the watchdog thread.
TReloadedServices ReadServicesAgain(TSupervisor& supervisor);

}  // namespace norv
