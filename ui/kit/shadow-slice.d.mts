export interface Shadow {
  inset: boolean;
  x: number;
  y: number;
  blur: number;
  color: string;
}
export interface Look {
  utility: string;
  radius: number;
  height?: number;
  border: { width: number; color: string };
  shadows: Shadow[];
}
export interface Slice {
  png: Buffer;
  png1x: Buffer;
  pixels: Uint8Array;
  size: [number, number];
  width: number[];
  outset: number[];
}
export const SCALE: number;
export const LOOKS: Look[];
export function boxShadowCss(shadows: Shadow[]): string;
export function drawLook(look: Look, bw: number, bh: number, o: number): { img: Uint8Array; w: number; h: number };
export function renderSlice(look: Look): Slice;
export function files(look: Look): [string, string];
export function borderImageCss(look: Look, s: Slice): string;
export function encodePng(w: number, h: number, rgba: Uint8Array): Buffer;
