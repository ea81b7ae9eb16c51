// Placeholder until the crypto SDK lands.
namespace vel { int velsdk_placeholder() { return 0; } }
