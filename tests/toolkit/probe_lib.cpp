// Exports for the lazy binding tests.
extern "C" {
__attribute__((visibility("default"))) int probe_add(int a, int b) { return a + b; }
__attribute__((visibility("default"))) int probe_echo_length(const char* s) {
    int n = 0;
    while (s && s[n]) ++n;
    return n;
}
}
