// Window handles. The machine shows no windows: a handle is carried where the
// system's code passes one (an owner, a parent) and names nothing.
#pragma once

namespace plat {

using WindowHandle = void*;

}  // namespace plat
