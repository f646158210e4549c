#include "pipeline/pipeline_tunables.h"

namespace ra {

std::vector<TunableBinding> TunableRegistry(RunTunables* run)
{
    return {BindTunables(&run->pipeline), BindTunables(&run->prints), BindTunables(&run->skew), BindTunables(&run->orientation),
            BindTunables(&run->paper), BindTunables(&run->album), BindTunables(&run->resolution), BindTunables(&run->review)};
}

}  // namespace ra
