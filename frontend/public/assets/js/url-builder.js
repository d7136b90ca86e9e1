// Placeholder until the URL builder lands.
