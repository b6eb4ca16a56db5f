#pragma once
// Found from src/ by "./window/quoted_dot.h": nothing beside the includer has that path.
