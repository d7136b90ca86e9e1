// Registers the service worker that answers failed page loads with the
// recovering page, and removes registrations made without the site-wide scope.
export function registerServiceWorker(): void {
  if (!('serviceWorker' in navigator)) {
    return;
  }
  navigator.serviceWorker
    .register('/assets/js/sw.js', { scope: '/' })
    .then(() => console.log('ServiceWorker registration successful'))
    .catch((err: unknown) => console.log('ServiceWorker registration failed: ', err));
  navigator.serviceWorker
    .getRegistrations()
    .then((registrations) => {
      for (const registration of registrations) {
        if (registration.scope.endsWith('/assets/js/')) {
          void registration.unregister();
        }
      }
    })
    .catch(() => {});
}
