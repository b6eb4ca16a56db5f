#pragma once
// The fixture's settings header: the layer check reads it with utils.
