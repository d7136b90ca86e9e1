// The slide timer: how long the current slide has been shown (paused time
// never counts), the progress bar, and the event that asks for the next slide.
// A video slide is timed by the video itself: it ends when the video ends.
import htmx from './htmx-global';
import { closeMoreInfo } from './menu';
import { applyMuteChoice, watchMute } from './mute';

type ProgressSource =
  | { type: 'image'; startTime: number; duration: number }
  | { type: 'video'; element: HTMLVideoElement | null };

const VIDEO_START_TIMEOUT_MS = 5000;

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
  isPaused = false;
  animationFrameId: number | null = null;
  currentProgressSource: ProgressSource | null = null;
  video: HTMLVideoElement | null = null;
  playTimeout: number | null = null;

  init = (interval: number | undefined, element: HTMLElement | null, menu: HTMLElement | null): void => {
    if (!interval || !element) {
      throw new Error('PollingController: Missing required parameters');
    }
    this.pollInterval = interval;
    this.tavloElement = element;
    this.menuElement = menu;
    this.progressBarElement = document.querySelector<HTMLElement>('.progress--bar');
  };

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
    if (this.progressBarElement) {
      this.progressBarElement.style.transform = `scaleX(${Math.max(0, progress)}) translateZ(0)`;
    }
    this.animationFrameId = requestAnimationFrame(this.updateProgress);
  };

  triggerNewAsset = (): void => {
    this.stopPolling();
    this.lastPollTime = performance.now();
    const main = this.tavloElement ?? document.getElementById('tavlo');
    if (main) {
      htmx.trigger(main, 'tavlo-new-asset', {});
    }
  };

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
    if (!this.pausedAndIdle()) {
      return;
    }
    if (this.currentProgressSource?.type === 'video' && this.video) {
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
    result?.catch((err: unknown) => this.onPlayRefused(message, err));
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

  videoHandler = (id?: string): void => {
    if (!id) {
      console.error('No video ID provided');
      this.triggerNewAsset();
      return;
    }
    const video = document.getElementById(id);
    if (!(video instanceof HTMLVideoElement)) {
      console.error('Video element not found');
      return;
    }
    // Supervised first, so that applying the stored mute choice reaches it.
    this.video = video;
    applyMuteChoice(video);

    this.clearPlayTimeout();
    this.playTimeout = window.setTimeout(() => {
      this.playTimeout = null;
      if (video.paused || video.currentTime === 0) {
        console.error('Video failed to start playing within timeout period');
        this.handleVideoTimeout();
      }
    }, VIDEO_START_TIMEOUT_MS);
    video.addEventListener('playing', this.handlePlayStart, { once: true });

    this.setProgressPaused(false);
    this.menuElement?.classList.add('navigation-hidden');
    this.lastPollTime = performance.now();
    this.pausedTime = null;
    this.currentProgressSource = { type: 'video', element: video };
    this.startLoop();
    document.body.classList.remove('polling-paused');
    closeMoreInfo();

    if (video.paused) {
      this.playVideo(video, 'Video playback error:');
    }
    video.addEventListener('error', this.onVideoError, { once: true });
    video.addEventListener('ended', this.onVideoEnded, { once: true });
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

  videoCleanup = (): void => {
    // A video that fails after its playback began (not paused, yet never
    // playing) would otherwise leave the start watchdog running, and it would
    // ask for one more slide five seconds later, cutting that slide short.
    this.clearPlayTimeout();
    const video = this.video;
    if (video) {
      video.removeEventListener('ended', this.onVideoEnded);
      video.removeEventListener('error', this.onVideoError);
      video.removeEventListener('playing', this.handlePlayStart);
      video.pause();
    }
    this.setProgressPaused(true);
    this.video = null;
    this.currentProgressSource = null;
    this.cancelFrame();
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
