// Builds dist/ (index.html, assets/app.js, assets/app.css: the files the
// tool embeds), or with --tests the node tests of the pure modules.
import * as esbuild from "esbuild";
import { copyFileSync, mkdirSync, readdirSync, rmSync } from "node:fs";

const here = new URL(".", import.meta.url).pathname;
const tests = process.argv.includes("--tests");
const common = { bundle: true, logLevel: "warning", legalComments: "none", target: "es2022", absWorkingDir: here };

if (tests) {
  rmSync(here + ".test-build", { recursive: true, force: true });
  const entries = readdirSync(here + "test").filter((f) => f.endsWith(".test.ts")).map((f) => "test/" + f);
  await esbuild.build({ ...common, entryPoints: entries, outdir: ".test-build", platform: "node", format: "esm", outExtension: { ".js": ".mjs" } });
} else {
  rmSync(here + "dist", { recursive: true, force: true });
  mkdirSync(here + "dist/assets", { recursive: true });
  await esbuild.build({
    ...common,
    entryPoints: { app: "src/main.ts" },
    outdir: "dist/assets",
    format: "esm",
    minify: true,
    sourcemap: false,
    platform: "browser",
  });
  copyFileSync(here + "index.html", here + "dist/index.html");
}
