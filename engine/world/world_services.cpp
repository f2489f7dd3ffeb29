/*
 * Keeps one shared callback table, built empty on the first call.
 */
#include "engine/world/world_services.h"

namespace vc {

WorldServices& worldServices() {
    static WorldServices services;
    return services;
}

} // namespace vc
