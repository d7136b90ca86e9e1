// Placeholder until the browser client lands.
