// The device values sent with every request of the page (the page root's
// hx-vals spreads this object into each request's values).
import { formatRFC3339 } from 'date-fns/formatRFC3339';
import { FullyController } from './fully';
import { clientSettings } from './settings';

export type ClientData = Record<string, string | number>;

export function clientData(): ClientData {
  // Evaluated for every request: a failure here must not stop the request.
  try {
    const fully = FullyController.getInstance();
    const { width, height } = fully.getDisplayDimensions();
    const data: ClientData = {
      client_time: formatRFC3339(new Date()),
      client_width: width,
      client_height: height,
    };
    if (clientSettings.debug && fully.isFully()) {
      Object.assign(data, fully.getDeviceDetails());
    }
    return data;
  } catch (err) {
    console.error('Failed to collect client data:', err);
    return {};
  }
}
