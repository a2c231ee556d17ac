// Edit this text while `travine dev` runs: the page updates in place.
export function greeting(name: string): string {
  return `Hello from ${name}`;
}
