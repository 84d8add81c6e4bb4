// A static library needs one object of its own. The pictures are not in it:
// Qt compiles them into a separate object that it links straight into every
// binary using quarrow_assets, so the linker cannot drop their registration.
