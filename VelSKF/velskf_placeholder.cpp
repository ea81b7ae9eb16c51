// Placeholder until the exchange spine lands.
namespace vel { int velskf_placeholder() { return 0; } }
