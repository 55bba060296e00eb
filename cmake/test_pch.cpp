// The translation unit that compiles the test programs' shared precompiled
// header (cmake/BuildSpeed.cmake); it has no code of its own.
