#include "swarm/ui/SwarmFormChecks.h"

// The validators are filled in with the cluster editor; this unit keeps the library linkable until then.
