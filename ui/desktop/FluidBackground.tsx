import { useEffect, useRef, useState } from "react";

const VERTEX = `attribute vec2 a_pos;
void main() { gl_Position = vec4(a_pos, 0.0, 1.0); }`;

const FRAGMENT = `precision mediump float;
uniform float u_time;
uniform vec2 u_res;
float hash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453123); }
float noise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  return mix(mix(hash(i), hash(i + vec2(1.0, 0.0)), u.x),
             mix(hash(i + vec2(0.0, 1.0)), hash(i + vec2(1.0, 1.0)), u.x), u.y);
}
float fbm(vec2 p) {
  float v = 0.0;
  float a = 0.5;
  for (int i = 0; i < 5; i++) { v += a * noise(p); p *= 2.0; a *= 0.5; }
  return v;
}
void main() {
  vec2 uv = gl_FragCoord.xy / u_res;
  uv.x *= u_res.x / u_res.y;
  vec2 p = uv * 2.5;
  float t = u_time * 0.06;
  vec2 q = vec2(fbm(p + vec2(t, 0.0)), fbm(p + vec2(5.2, 1.3 + t)));
  vec2 r = vec2(fbm(p + 4.0 * q + vec2(1.7, 9.2)), fbm(p + 4.0 * q + vec2(8.3, 2.8)));
  float f = fbm(p + 4.0 * r);
  vec3 col = vec3(0.985, 0.973, 0.945);
  col = mix(col, vec3(0.988, 0.857, 0.788), smoothstep(0.0, 0.45, f));
  col = mix(col, vec3(0.847, 0.847, 0.957), smoothstep(0.45, 0.7, f));
  col = mix(col, vec3(0.851, 0.929, 0.863), smoothstep(0.7, 1.0, f));
  gl_FragColor = vec4(col, 1.0);
}`;

const FRAME_MS = 1000 / 30;

function compile(gl: WebGLRenderingContext, type: number, src: string): WebGLShader | null {
  const sh = gl.createShader(type);
  if (!sh) return null;
  gl.shaderSource(sh, src);
  gl.compileShader(sh);
  if (!gl.getShaderParameter(sh, gl.COMPILE_STATUS)) {
    console.error("shader compile fail:", gl.getShaderInfoLog(sh));
    return null;
  }
  return sh;
}

/**
 * The flow's palette standing still: what the background shows where WebGL is
 * missing, as when the app draws without a GPU and turns WebGL off.
 */
export const STILL_BACKGROUND =
  "radial-gradient(60% 55% at 18% 22%, rgba(252, 219, 201, 0.9), transparent 70%), " +
  "radial-gradient(55% 50% at 82% 28%, rgba(216, 216, 244, 0.85), transparent 70%), " +
  "radial-gradient(60% 55% at 55% 88%, rgba(217, 237, 220, 0.85), transparent 70%), rgb(251, 248, 241)";

/** A slowly flowing pastel background; a still one where WebGL is missing. */
export function FluidBackground() {
  const ref = useRef<HTMLCanvasElement>(null);
  const [still, setStill] = useState(false);
  useEffect(() => {
    const canvas = ref.current;
    if (!canvas) return;
    let gl: WebGLRenderingContext | null = null;
    try {
      gl = (canvas.getContext("webgl") ?? canvas.getContext("experimental-webgl")) as WebGLRenderingContext | null;
    } catch {
      gl = null;
    }
    if (!gl) {
      setStill(true);
      return;
    }
    const vs = compile(gl, gl.VERTEX_SHADER, VERTEX);
    const fs = vs && compile(gl, gl.FRAGMENT_SHADER, FRAGMENT);
    if (!vs || !fs) return;
    const prog = gl.createProgram();
    if (!prog) return;
    gl.attachShader(prog, vs);
    gl.attachShader(prog, fs);
    gl.linkProgram(prog);
    if (!gl.getProgramParameter(prog, gl.LINK_STATUS)) {
      console.error("link fail");
      return;
    }
    gl.useProgram(prog);
    const buf = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, buf);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    const loc = gl.getAttribLocation(prog, "a_pos");
    gl.enableVertexAttribArray(loc);
    gl.vertexAttribPointer(loc, 2, gl.FLOAT, false, 0, 0);
    const uTime = gl.getUniformLocation(prog, "u_time");
    const uRes = gl.getUniformLocation(prog, "u_res");

    const resize = () => {
      const r = Math.min(window.devicePixelRatio || 1, 2);
      canvas.width = Math.floor(window.innerWidth * r * 0.5);
      canvas.height = Math.floor(window.innerHeight * r * 0.5);
      gl!.viewport(0, 0, canvas.width, canvas.height);
    };
    resize();
    window.addEventListener("resize", resize);

    const start = performance.now();
    let last = -Infinity;
    let raf = 0;
    const frame = (now: number) => {
      raf = requestAnimationFrame(frame);
      if (now - last < FRAME_MS) return;
      last = now;
      gl!.uniform1f(uTime, (now - start) / 1000);
      gl!.uniform2f(uRes, canvas.width, canvas.height);
      gl!.drawArrays(gl!.TRIANGLE_STRIP, 0, 4);
    };
    raf = requestAnimationFrame(frame);
    return () => {
      cancelAnimationFrame(raf);
      window.removeEventListener("resize", resize);
    };
  }, []);
  if (still)
    return (
      <div
        data-testid="still-background"
        className="pointer-events-none absolute inset-0 h-full w-full opacity-85"
        style={{ background: STILL_BACKGROUND }}
        aria-hidden
      />
    );
  return <canvas ref={ref} className="pointer-events-none absolute inset-0 h-full w-full opacity-85" aria-hidden />;
}
