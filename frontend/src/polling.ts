// The slide timer: how long the current slide has been shown (paused time
// never counts), the progress bar, and the event that asks for the next slide.
// A video slide is timed by the video itself: it ends when the video ends.
//
// Whatever happens, outside sleep and the viewer's pause, either the timer runs
// or an asset request is in flight; otherwise the slideshow would stop for
// good. So the timer is held only once a request has been sent (the request
// hooks call requestStarted), it runs again when the request ends, and asking
// for the next slide never stops it by itself: htmx drops the event while
// another trigger of the main element is inside its throttle window, and a
// request that was never sent would never end.
import { newestFrame } from './frames';
import htmx from './htmx-global';
import { closeMoreInfo } from './menu';
import { applyMuteChoice, watchMute } from './mute';

type ProgressSource =
  | { type: 'image'; startTime: number; duration: number }
  | { type: 'video'; element: HTMLVideoElement | null };

const VIDEO_START_TIMEOUT_MS = 5000;
// A request for the next slide that sent nothing is made again this soon; the
// main element's throttle windows last from one second to a few.
const ASK_AGAIN_MS = 500;

export class PollingController {
  private static instance: PollingController | null = null;

  static getInstance(): PollingController {
    if (!PollingController.instance) {
      PollingController.instance = new PollingController();
    }
    return PollingController.instance;
  }

  pollInterval = 0;
  tavloElement: HTMLElement | null = null;
  menuElement: HTMLElement | null = null;
  progressBarElement: HTMLElement | null = null;
  lastPollTime: number | null = null;
  pausedTime: number | null = null;
  /** The viewer's pause. A request in flight does not change it. */
  isPaused = false;
  animationFrameId: number | null = null;
  currentProgressSource: ProgressSource | null = null;
  video: HTMLVideoElement | null = null;
  playTimeout: number | null = null;
  /** Asset requests in flight: while there is one, the timer is held. */
  private readonly requests = new Set<object>();
  private requestsSent = 0;
  /** The viewer paused while a request held the timer: the slide it brings starts paused. */
  private pauseOnArrival = false;

  init = (interval: number | undefined, element: HTMLElement | null, menu: HTMLElement | null): void => {
    if (!interval || !element) {
      throw new Error('PollingController: Missing required parameters');
    }
    this.pollInterval = interval;
    this.tavloElement = element;
    this.menuElement = menu;
    this.progressBarElement = document.querySelector<HTMLElement>('.progress--bar');
  };

  /** Whether an asset request holds the timer. */
  isHeld(): boolean {
    return this.requests.size > 0;
  }

  /** Paused with no frame pending: the state in which pause, resume and stop do nothing twice. */
  private pausedAndIdle(): boolean {
    return this.isPaused && this.animationFrameId === null;
  }

  private startLoop(): void {
    if (this.animationFrameId === null) {
      this.animationFrameId = requestAnimationFrame(this.updateProgress);
    }
  }

  private cancelFrame(): void {
    if (this.animationFrameId !== null) {
      cancelAnimationFrame(this.animationFrameId);
      this.animationFrameId = null;
    }
  }

  private showMenu(show: boolean): void {
    if (show) {
      this.menuElement?.classList.remove('navigation-hidden');
      document.body.classList.add('polling-paused');
    } else {
      this.menuElement?.classList.add('navigation-hidden');
      document.body.classList.remove('polling-paused');
    }
  }

  private setProgressPaused(paused: boolean): void {
    this.progressBarElement?.classList.toggle('progress--bar-paused', paused);
  }

  private setProgress(progress: number): void {
    if (this.progressBarElement) {
      this.progressBarElement.style.transform = `scaleX(${Math.max(0, progress)}) translateZ(0)`;
    }
  }

  updateProgress = (timestamp: number): void => {
    this.animationFrameId = null;
    const source = this.currentProgressSource;
    if (!source) {
      return;
    }
    if (this.pausedTime !== null) {
      if (this.lastPollTime !== null) {
        this.lastPollTime += timestamp - this.pausedTime;
      }
      this.pausedTime = null;
    }
    let progress: number;
    if (source.type === 'video') {
      const video = source.element;
      if (!video) {
        return;
      }
      progress = video.duration > 0 ? video.currentTime / video.duration : 0;
    } else {
      // Without a positive slide time the page never advances by itself.
      if (!(this.pollInterval > 0)) {
        return;
      }
      const elapsed = this.lastPollTime === null ? timestamp : timestamp - this.lastPollTime;
      if (elapsed >= this.pollInterval) {
        this.triggerNewAsset();
        return;
      }
      progress = Math.min(elapsed / this.pollInterval, 1);
    }
    this.setProgress(progress);
    this.animationFrameId = requestAnimationFrame(this.updateProgress);
  };

  /**
   * Asks for the next slide. The timer goes on until the request is sent
   * (requestStarted holds it then); when nothing was sent, a running image
   * timer is left to ask at its own time, and otherwise one is armed that asks
   * again shortly.
   */
  triggerNewAsset = (): void => {
    const sent = this.requestsSent;
    const main = this.tavloElement ?? document.getElementById('tavlo');
    if (main) {
      htmx.trigger(main, 'tavlo-new-asset', {});
    }
    // A request in flight queues the event; its end restarts the timer.
    if (this.requestsSent !== sent || this.isHeld()) {
      return;
    }
    this.askAgainSoon();
  };

  private askAgainSoon(): void {
    if (this.isPaused || !(this.pollInterval > 0)) {
      return;
    }
    const now = performance.now();
    const source = this.currentProgressSource;
    if (this.animationFrameId !== null && source) {
      if (source.type === 'video') {
        return;
      }
      if (this.lastPollTime !== null && now - this.lastPollTime < this.pollInterval) {
        return;
      }
    }
    this.lastPollTime = now - this.pollInterval + Math.min(ASK_AGAIN_MS, this.pollInterval);
    this.pausedTime = null;
    this.currentProgressSource = { type: 'image', startTime: this.lastPollTime, duration: this.pollInterval };
    this.setProgressPaused(false);
    this.startLoop();
  }

  /** An asset request has been sent: the timer holds still until it ends. */
  requestStarted = (request: object): void => {
    this.requests.add(request);
    this.requestsSent += 1;
    this.cancelFrame();
    if (this.currentProgressSource?.type === 'video' && this.video) {
      this.video.pause();
    }
    this.setProgressPaused(true);
  };

  /** An asset request has ended, whatever its outcome: the next slide time starts. */
  requestEnded = (request: object): void => {
    // Each request ends once, though more than one event may report it.
    if (!this.requests.delete(request) || this.isHeld()) {
      return;
    }
    const keepPause = this.pauseOnArrival && this.isPaused;
    this.pauseOnArrival = false;
    if (keepPause) {
      this.startPaused();
    } else {
      this.startPolling();
    }
  };

  /** The slide that a request brought starts with the viewer's pause: all of its time is left. */
  private startPaused(): void {
    const now = performance.now();
    this.lastPollTime = now;
    this.pausedTime = now;
    this.currentProgressSource = { type: 'image', startTime: now, duration: this.pollInterval };
    this.setProgress(0);
    this.setProgressPaused(true);
    this.showMenu(true);
  }

  startPolling = (): void => {
    this.setProgressPaused(false);
    this.menuElement?.classList.add('navigation-hidden');
    const now = performance.now();
    this.lastPollTime = now;
    this.pausedTime = null;
    this.currentProgressSource = { type: 'image', startTime: now, duration: this.pollInterval };
    this.startLoop();
    document.body.classList.remove('polling-paused');
    closeMoreInfo();
    this.isPaused = false;
  };

  pausePolling = (showMenu: unknown = true): void => {
    if (this.isHeld()) {
      // The request keeps the timer still; the pause is for the slide it brings.
      this.isPaused = true;
      this.pauseOnArrival = true;
      if (this.currentProgressSource?.type === 'video' && this.video) {
        this.video.pause();
      }
      if (showMenu) {
        this.showMenu(true);
      }
      return;
    }
    if (this.pausedAndIdle()) {
      return;
    }
    this.cancelFrame();
    this.pausedTime = performance.now();
    if (this.currentProgressSource?.type === 'video' && this.video) {
      this.video.pause();
    }
    this.setProgressPaused(true);
    if (showMenu) {
      this.showMenu(true);
    }
    this.isPaused = true;
  };

  resumePolling = (closeMoreInfoPanel: unknown = false): void => {
    if (this.isHeld()) {
      // Nothing to restart yet: the request's end starts the next slide's time.
      if (this.isPaused) {
        this.isPaused = false;
        this.pauseOnArrival = false;
        this.showMenu(false);
        if (closeMoreInfoPanel === true) {
          closeMoreInfo();
        }
      }
      return;
    }
    if (!this.pausedAndIdle()) {
      return;
    }
    if (this.currentProgressSource?.type === 'video' && this.video) {
      if (this.video.currentTime === 0) {
        // A video that waited on the pause from its start.
        this.armStartWatchdog(this.video);
      }
      this.playVideo(this.video, 'Video playback error on resume:');
    } else {
      this.currentProgressSource = { type: 'image', startTime: performance.now(), duration: this.pollInterval };
    }
    this.startLoop();
    this.setProgressPaused(false);
    this.showMenu(false);
    if (closeMoreInfoPanel === true) {
      closeMoreInfo();
    }
    this.isPaused = false;
  };

  togglePolling = (closeMoreInfoPanel: unknown = false): void => {
    if (this.isPaused) {
      this.resumePolling(closeMoreInfoPanel);
    } else {
      this.pausePolling(true);
    }
  };

  stopPolling = (): void => {
    if (this.pausedAndIdle()) {
      return;
    }
    this.cancelFrame();
    this.setProgressPaused(true);
  };

  nextAsset = (): void => {
    this.triggerNewAsset();
  };

  private playVideo(video: HTMLVideoElement, message: string): void {
    let result: Promise<void> | undefined;
    try {
      result = video.play();
    } catch (err) {
      this.onPlayRefused(message, err);
      return;
    }
    result?.catch((err: unknown) => {
      // A play that the slide's replacement, a request's hold or the viewer's
      // pause interrupted is not the video's failure.
      const interrupted = err instanceof DOMException && err.name === 'AbortError' && (this.isPaused || this.isHeld());
      if (this.video === video && !interrupted) {
        this.onPlayRefused(message, err);
      }
    });
  }

  private onPlayRefused(message: string, reason: unknown): void {
    console.error(message, reason);
    this.clearPlayTimeout();
    this.handleVideoError(reason);
  }

  private clearPlayTimeout(): void {
    if (this.playTimeout !== null) {
      clearTimeout(this.playTimeout);
      this.playTimeout = null;
    }
  }

  private armStartWatchdog(video: HTMLVideoElement): void {
    this.clearPlayTimeout();
    this.playTimeout = window.setTimeout(() => {
      this.playTimeout = null;
      // Held still on purpose: the resume arms the watchdog again, and a
      // request's answer replaces the slide.
      if (this.isPaused || this.isHeld()) {
        return;
      }
      if (video.paused || video.currentTime === 0) {
        console.error('Video failed to start playing within timeout period');
        this.handleVideoTimeout();
      }
    }, VIDEO_START_TIMEOUT_MS);
    video.addEventListener('playing', this.handlePlayStart, { once: true });
  }

  videoHandler = (id?: string): void => {
    if (!id) {
      console.error('No video ID provided');
      this.triggerNewAsset();
      return;
    }
    const video = document.getElementById(id);
    if (!(video instanceof HTMLVideoElement)) {
      console.error('Video element not found');
      // The slide stays without its video: it gets an image's time rather than none.
      if (!this.isPaused && !this.isHeld()) {
        this.startPolling();
      }
      return;
    }
    // The load script of a slide that a newer one replaced before it settled.
    if (!newestFrame()?.contains(video)) {
      console.debug('Video of a replaced slide left alone');
      return;
    }
    if (this.video && this.video !== video) {
      this.releaseVideo(this.video);
    }
    // Supervised first, so that applying the stored mute choice reaches it.
    this.video = video;
    applyMuteChoice(video);
    video.addEventListener('error', this.onVideoError, { once: true });
    video.addEventListener('ended', this.onVideoEnded, { once: true });
    this.lastPollTime = performance.now();
    this.pausedTime = null;
    this.currentProgressSource = { type: 'video', element: video };

    if (this.isPaused) {
      // The viewer paused before the video came: it waits for the resume.
      this.clearPlayTimeout();
      video.pause();
      this.setProgressPaused(true);
      return;
    }
    this.armStartWatchdog(video);
    this.setProgressPaused(false);
    this.menuElement?.classList.add('navigation-hidden');
    this.startLoop();
    document.body.classList.remove('polling-paused');
    closeMoreInfo();

    if (video.paused) {
      this.playVideo(video, 'Video playback error:');
    }
    this.isPaused = false;
  };

  private onVideoError = (event: Event): void => {
    this.handleVideoError(event);
  };

  private onVideoEnded = (): void => {
    this.videoCleanup();
    this.triggerNewAsset();
  };

  handlePlayStart = (): void => {
    this.clearPlayTimeout();
  };

  handleVideoError = (reason?: unknown): void => {
    console.error('Video playback error:', reason);
    this.videoCleanup();
    this.triggerNewAsset();
  };

  handleVideoTimeout = (): void => {
    console.error('Video playback timeout');
    this.videoCleanup();
    this.triggerNewAsset();
  };

  /** Ends the supervision of a video: its start watchdog and listeners go with it. */
  private releaseVideo(video: HTMLVideoElement): void {
    this.clearPlayTimeout();
    video.removeEventListener('ended', this.onVideoEnded);
    video.removeEventListener('error', this.onVideoError);
    video.removeEventListener('playing', this.handlePlayStart);
    video.pause();
    this.video = null;
  }

  videoCleanup = (): void => {
    // A video that fails after its playback began (not paused, yet never
    // playing) would otherwise leave the start watchdog running, and it would
    // ask for one more slide five seconds later, cutting that slide short.
    if (this.video) {
      this.releaseVideo(this.video);
    }
    this.clearPlayTimeout();
    this.setProgressPaused(true);
    this.currentProgressSource = null;
    this.cancelFrame();
  };

  /**
   * A new slide is on screen. The video of the one before is no longer
   * watched: its end, failure or start watchdog must not cut the new slide
   * short.
   */
  frameReplaced = (current: Element | null): void => {
    const video = this.video;
    if (!video || current?.contains(video)) {
      return;
    }
    this.releaseVideo(video);
    if (this.currentProgressSource?.type === 'video') {
      this.currentProgressSource = null;
      this.cancelFrame();
      if (!this.isHeld() && !this.isPaused) {
        this.startPolling();
      }
    }
  };

  muteVideo = (): void => {
    if (this.video) {
      this.video.muted = true;
    }
  };

  unmuteVideo = (): void => {
    if (this.video) {
      this.video.muted = false;
    }
  };
}

export const controller = PollingController.getInstance();
watchMute((muted) => (muted ? controller.muteVideo() : controller.unmuteVideo()));

export const triggerNewAsset = (): void => controller.triggerNewAsset();
export const startPolling = (): void => controller.startPolling();
export const stopPolling = (): void => controller.stopPolling();
export const pausePolling = (showMenu: boolean = true): void => controller.pausePolling(showMenu);
export const resumePolling = (closeMoreInfoPanel: boolean = false): void => controller.resumePolling(closeMoreInfoPanel);
export const togglePolling = (closeMoreInfoPanel: boolean = false): void => controller.togglePolling(closeMoreInfoPanel);
export const videoHandler = (id?: string): void => controller.videoHandler(id);
export const muteVideo = (): void => controller.muteVideo();
export const unmuteVideo = (): void => controller.unmuteVideo();
