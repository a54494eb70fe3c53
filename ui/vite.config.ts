/// <reference types="vitest/config" />
import { readFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const page = (name: string) => fileURLToPath(new URL(name, import.meta.url));

// The recipe loading page loads the vector-animation player as a plain script
// from vendor/ (no eval: the build without expressions). It is served as is,
// never bundled, so the page can load it before its own module.
const PLAYER = "vendor/lottie_light.min.js";
function vendorPlayer(): Plugin {
  const file = createRequire(import.meta.url).resolve("lottie-web/build/player/lottie_light.min.js");
  return {
    name: "veskos-vendor-player",
    configureServer(server) {
      server.middlewares.use("/" + PLAYER, (_req, res) => {
        res.setHeader("Content-Type", "text/javascript");
        res.end(readFileSync(file));
      });
    },
    generateBundle() {
      this.emitFile({ type: "asset", fileName: PLAYER, source: readFileSync(file) });
    },
  };
}

// The host serves dist/ under app://localhost/, so absolute "/assets/..." paths resolve there.
export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss(), vendorPlayer()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The asset table embeds every file; keep the output to the pages, their bundles and stylesheets.
    assetsInlineLimit: 4096,
    rolldownOptions: {
      input: { index: page("index.html"), "kitra-loading": page("kitra-loading.html") },
    },
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./test/setup.ts"],
    include: ["**/*.test.{ts,tsx}"],
    exclude: ["node_modules/**", "dist/**"],
    // Long view tests render whole dialogs; on a two-core CI machine running
    // jsdom workers side by side the 5 s default is too tight.
    testTimeout: 20000,
    // Most view tests spend their time waiting (timers, fake servers), so a
    // machine with few cores keeps more files going than it has cores.
    maxWorkers: Math.max(3, availableParallelism() - 1),
  },
});
