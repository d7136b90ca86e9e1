// htmx for the bundle and for the page: extensions and inline handlers of
// the server's markup look for a global `htmx`, so it is published before any
// extension module is evaluated.
import htmx from 'htmx.org';

window.htmx = htmx;

export default htmx;
